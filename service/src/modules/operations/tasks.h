// The clinic's tasks: what the service-level engine (and later other modules) asks staff to
// do, assigned to a person or to everyone holding a role.
#pragma once

#include "core/module.h"

#include <string>

namespace svc::tasks {

struct NewTask {
    std::string title;
    std::string description;
    std::string priority = "MEDIUM"; // HIGH, MEDIUM or LOW
    std::string assignedRole;        // everyone of this role may take it
    std::string assignedToUserId;    // or one person
    std::string assignedToEmail;
    std::string entityType; // the record it is about
    std::string entityId;
    std::string siteId;
    std::string dueAt; // ISO instant, empty for none
    std::string createdByUserId;
    std::string createdByEmail;
    std::string createdAt; // ISO instant; empty for now
};

// Stores a TODO task in the caller's transaction; gives its id.
std::string create(Tx& tx, const NewTask& task);

} // namespace svc::tasks
