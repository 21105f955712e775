// The partner providers' labels and the rules their screens apply to what the service sends:
// the list's filter query, dates, the status moves a user is offered, invitation states,
// warning days and the bodies of the location and offering forms.
#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace partners {

// Filters in the order they were first set; a key whose text was erased stays, empty.
using Filters = QList<QPair<QString, QString>>;
void setFilter(Filters& filters, const QString& key, const QString& value);
QString filterValue(const Filters& filters, const QString& key);
bool anyFilter(const Filters& filters);
// "key=value&..." for the non-empty values, each value encoded as a query component.
QString filterQuery(const Filters& filters);

// "—" for none; a text shorter than 10 characters as it is; else its date part.
QString day(const Json& value);

// The provider types in the order the filter and the add dialog offer them.
const QStringList& providerTypes();
QString typeLabel(const QString& type);
const QStringList& networkStatuses();
// The pending-decisions stage of a status; empty for a status that waits for nobody.
QString pendingStage(const QString& status);
const QStringList& eligibilityCodes();
// The label of an eligibility code; none counts as NOT_ACTIVE, an unknown code as it is.
QString eligibilityLabel(const Json& status);
const QStringList& credentialTypes();
QString credentialLabel(const QString& type);
QString credentialStateLabel(const QString& state);

// One status move and how it is offered.
struct Move {
    QString action;
    QString label;
    bool needsReason = false;
    bool danger = false;
};
struct Moves {
    QList<Move> offered;
    bool waiting = false; // some move of the status belongs to platform verification staff
};
// The moves from a status; those of platform verification staff only when canVerify.
Moves movesFor(const QString& status, bool canVerify);

// The badge text of a representative's invitation at the moment now.
QString invitationState(const Json& representative, const QDateTime& now);

// Warning days as typed ("60, 30, 14"): the whole numbers above zero, in order.
QList<int> warningDays(const QString& typed);
QString warningDaysText(const Json& days);

// What the location form holds.
struct LocationForm {
    QString locationName, addressLine1, addressLine2, cityOrDistrict, region, country;
    QString telephone, email, latitude, longitude, hours;
    bool isPrimary = false;
    bool isActive = true;
};
Json locationBody(const LocationForm& form);
const QStringList& countries();

// What the service offer form holds.
struct OfferingForm {
    bool isNew = false;
    QString pricingType = QStringLiteral("FIXED");
    bool pricePublic = false;
    bool acceptsRequests = true;
    QString availabilityType = QStringLiteral("BUSINESS_HOURS");
    bool bookingRequired = false;
    bool referralRequired = false;
    QString catalogServiceId, internalServiceId, locationId;
    QString turnaroundUnit = QStringLiteral("HOURS");
    QString surchargeKind = QStringLiteral("FLAT");
    QString cashPrice, currency = QStringLiteral("UGX"), turnaround, notes;
    QString baseFee, perKm, minCharge, maxDistanceKm, waitingPerHour, minUnits, maxUnits;
    QString surchargeValue, surchargeLabel;
};
Json offeringBody(const OfferingForm& form);
// A typed number (whole or decimal, blanks around it); none for anything else.
std::optional<double> typedNumber(const QString& text);

} // namespace partners
