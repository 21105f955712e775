// Who works in which department is kept by the staff module, which sits above the operations
// modules: the shifts read it through these, which the staff module sets at start.
#pragma once

#include "core/db.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace svc::staffing {

struct Readers {
    // Every assigned user's departments in the order they were given: user id -> department ids.
    std::function<std::map<std::string, std::vector<std::string>>(Conn&)> assignments;
    // One user's departments in that order.
    std::function<std::vector<std::string>(Conn&, const std::string& userId)> departmentsOf;
};
void set(Readers readers);

// Nobody has a department until the staff module has set its readers.
std::map<std::string, std::vector<std::string>> assignments(Conn& c);
std::vector<std::string> departmentsOf(Conn& c, const std::string& userId);

} // namespace svc::staffing
