#include "modules/operations/sla.h"

namespace svc::sla {

void track(Tx& /*tx*/, std::string_view /*entityType*/, std::string_view /*id*/,
           std::string_view /*status*/, std::string_view /*siteId*/,
           std::string_view /*departmentId*/) {}

} // namespace svc::sla
