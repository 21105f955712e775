#include "screens/partners/partner_links.h"

namespace partners {

QWidget* openPartnerTab(PartnerTab tab, DesktopApi& api, const PartnerTabArgs& args) {
    (void)api;
    (void)args;
    switch (tab) {
    default:
        return nullptr;
    }
}

} // namespace partners
