#include "screens/partners/partner_links.h"

#include "api/desktop_api.h"
#include "screens/partners/agreements_tab.h"
#include "screens/partners/providers_tab.h"

namespace partners {

QWidget* openPartnerTab(PartnerTab tab, DesktopApi& api, const PartnerTabArgs& args) {
    switch (tab) {
    case PartnerTab::Providers:
        return new ProvidersTab(api,
                                args.id.isEmpty() ? std::nullopt : std::optional<QString>(args.id));
    case PartnerTab::Agreements:
        return new AgreementsTab(api); // the page's own list; a provider's is in its detail
    default:
        return nullptr;
    }
}

} // namespace partners
