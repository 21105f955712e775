// The suites' volume: a route that writes many copies of one record at once.
#pragma once

#include "core/core.h"

#include <string>

namespace svc {

// Test suites' bulk records: POST path {count, doc, createdAt?} writes count copies of doc
// (each with its number under "n", and its text fields named in "numbered" ending with it) in
// one transaction, created at createdAt when given.
void serveBulk(Router& r, const std::string& path, const std::string& collection);

} // namespace svc
