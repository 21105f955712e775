#include "screens/partners/partner_links.h"

#include "api/desktop_api.h"
#include "screens/partners/providers_tab.h"

namespace partners {

QWidget* openPartnerTab(PartnerTab tab, DesktopApi& api, const PartnerTabArgs& args) {
    switch (tab) {
    case PartnerTab::Providers:
        return new ProvidersTab(api,
                                args.id.isEmpty() ? std::nullopt : std::optional<QString>(args.id));
    default:
        return nullptr;
    }
}

} // namespace partners
