// The rows of a spreadsheet file's first sheet, for the data import.
#pragma once

#include <string>
#include <vector>

namespace svc::imp {

// The cells of the first sheet of an .xlsx workbook, row by row, as their text: shared and
// inline strings, numbers as written in the file, a cell shown as a date as YYYY-MM-DD (with
// " HH:MM" when it holds a time of day too), a time of day as HH:MM, TRUE/FALSE for flags; a gap
// between cells is an empty cell and wholly empty rows are left out. 422 for bytes that are no
// workbook, 415 for an .xls workbook.
std::vector<std::vector<std::string>> firstSheetRows(const std::string& bytes);

} // namespace svc::imp
