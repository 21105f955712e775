/*
 * Keeps one process-wide set of reader functions, which set() replaces as a whole; both lookups
 * pass their connection on and give an empty result while their reader is unset.
 */
#include "modules/operations/staffing.h"

namespace svc::staffing {

namespace {

// Made on first use, so it is ready however early set() is called.
Readers& readers() {
    static Readers kept;
    return kept;
}

} // namespace

void set(Readers r) {
    readers() = std::move(r);
}

std::map<std::string, std::vector<std::string>> assignments(Conn& c) {
    return readers().assignments ? readers().assignments(c)
                                 : std::map<std::string, std::vector<std::string>>{};
}

std::vector<std::string> departmentsOf(Conn& c, const std::string& userId) {
    return readers().departmentsOf ? readers().departmentsOf(c, userId)
                                   : std::vector<std::string>{};
}

} // namespace svc::staffing
