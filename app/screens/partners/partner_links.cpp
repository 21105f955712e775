/*
 * Maps a tab value to a newly created widget, so that callers need none of the concrete tab
 * headers. No parent is passed to the tabs, so the caller has to place or own the widget it gets
 * back.
 */
#include "screens/partners/partner_links.h"

#include "api/desktop_api.h"
#include "screens/partners/agreements_tab.h"
#include "screens/partners/ai_advisory_tab.h"
#include "screens/partners/consent_tab.h"
#include "screens/partners/continuity_tab.h"
#include "screens/partners/contracts_tab.h"
#include "screens/partners/directory_tab.h"
#include "screens/partners/hospitals_tab.h"
#include "screens/partners/licensing_tab.h"
#include "screens/partners/providers_tab.h"
#include "screens/partners/responsibility_tab.h"

namespace partners {

QWidget* openPartnerTab(PartnerTab tab, DesktopApi& api, const PartnerTabArgs& args) {
    switch (tab) {
    case PartnerTab::Providers:
        // An empty id becomes nullopt, which lets the tab tell "no provider named" from a real id.
        return new ProvidersTab(api,
                                args.id.isEmpty() ? std::nullopt : std::optional<QString>(args.id));
    case PartnerTab::Agreements:
        return new AgreementsTab(api); // the page's own list; a provider's is in its detail
    case PartnerTab::ServiceDirectory:
        return new ServiceDirectoryTab(api);
    case PartnerTab::Consent:
        return new ConsentTab(api);
    case PartnerTab::Licensing:
        // The callback is an empty function when the caller used the default arguments.
        return new LicensingTab(api, args.openPractitioner);
    case PartnerTab::Contracts:
        return new ContractsTab(api,
                                args.id.isEmpty() ? std::nullopt : std::optional<QString>(args.id));
    case PartnerTab::Hospitals:
        return new HospitalsTab(api);
    case PartnerTab::Continuity:
        return new ContinuityTab(api);
    case PartnerTab::Responsibility:
        return new ResponsibilityTab(api);
    case PartnerTab::AiAdvisory:
        return new AiAdvisoryTab(api);
    // Every enumerator has a case above, so only a value outside the enum arrives here.
    default:
        return nullptr;
    }
}

} // namespace partners
