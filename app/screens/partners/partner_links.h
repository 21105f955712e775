// The network page's partner tabs: built by the partner screens, opened by the network page and
// the practitioner dialog through this one seam.
#pragma once

#include <QString>
#include <functional>

class DesktopApi;
class QWidget;

namespace partners {

enum class PartnerTab {
    Licensing, // with the open-practitioner callback
    Contracts, // with an optional practitioner id
    Providers, // with an optional provider id
    Hospitals,
    Agreements, // with an optional provider id
    ServiceDirectory,
    Consent,
    Continuity,
    Responsibility,
    AiAdvisory,
};

struct PartnerTabArgs {
    QString id; // the practitioner's or provider's id, when the tab takes one
    std::function<void(const QString& practitionerId)> openPractitioner;
};

// The tab's view, or nullptr while that view is not part of this build (the caller shows its
// placeholder).
QWidget* openPartnerTab(PartnerTab tab, DesktopApi& api, const PartnerTabArgs& args = {});

} // namespace partners
