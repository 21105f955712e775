// What other modules ask of the staff module: it alone keeps who works in which department.
#pragma once

#include "core/db.h"

#include <map>
#include <string>

namespace svc::staff {

// Each assigned user's first department (by the order they were given), user id -> department id.
std::map<std::string, std::string> firstDepartments(Conn& c);

} // namespace svc::staff
