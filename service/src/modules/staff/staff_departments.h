// What other modules ask of the staff module: it alone keeps who works in which department.
#pragma once

#include "core/db.h"

#include <map>
#include <string>
#include <vector>

namespace svc::staff {

// Every assigned user's departments in the order they were given: user id -> department ids.
std::map<std::string, std::vector<std::string>> assignments(Conn& c);
// One user's departments in that order.
std::vector<std::string> departmentsOf(Conn& c, const std::string& userId);
// Each assigned user's first department, user id -> department id.
std::map<std::string, std::string> firstDepartments(Conn& c);

} // namespace svc::staff
