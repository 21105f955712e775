// The network bookings page's rules without widgets: date and money texts, the card's buttons
// and handover warning, the service requests' actions and quotation body, and the
// participation switches, each as a table of cases.
#include "screens/network/bookings_logic.h"

#include <QtTest>

using namespace bookings;

namespace {
// Converts to UTC before printing, so the text ends in Z and names the same moment whatever the
// machine's time zone. A case can therefore start from a local time and expect that local time
// back.
QString iso(const QDateTime& t) {
    return t.toUTC().toString(Qt::ISODateWithMs);
}
// Keeps the buttons' order, so comparing the result with a list of keys checks which buttons exist
// and where each one stands.
QStringList keys(const QList<CardButton>& buttons) {
    QStringList out;
    for (const CardButton& b : buttons)
        out << b.key;
    return out;
}
// Writes the status under both names. The extra fields are copied last, so one with the same name
// as a base field replaces it.
Json booking(const char* status, Json extra = Json::object()) {
    Json b = {{"id", "b1"}, {"bookingStatus", status}, {"status", status}};
    for (const auto& [k, v] : extra.items())
        b[k] = v;
    return b;
}
} // namespace

// Calls the page's functions directly with hand-made JSON. Those that depend on time take the
// current moment as an argument, so a test reads the clock once and builds its past and future
// times from that one value. A failed check leaves its test method at once, so later rows of the
// same table do not run.
class TestBookingsLogic : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dateTimeText() {
        const QDateTime local(QDate(2025, 3, 7), QTime(14, 5));
        QCOMPARE(_fmt(Json(iso(local).toStdString())), QStringLiteral("07 Mar 2025, 14:05"));
        QCOMPARE(_fmt(Json(iso(QDateTime(QDate(2024, 12, 25), QTime(0, 30))).toStdString())),
                 QStringLiteral("25 Dec 2024, 00:30"));
        QCOMPARE(_fmt(Json(iso(QDateTime(QDate(2024, 1, 1), QTime(12, 0))).toStdString())),
                 QStringLiteral("01 Jan 2024, 12:00"));
        // Text that is no date comes back unchanged, and null gives an empty string.
        QCOMPARE(_fmt(Json("next Tuesday")), QStringLiteral("next Tuesday"));
        QCOMPARE(_fmt(Json(nullptr)), QString());
    }

    void moneyText() {
        struct Case {
            Json amount, currency;
            const char* text;
        };
        // Amounts are rounded to whole units, halves away from zero: 1234567.5 gives 1,234,568 and
        // -1500.5 gives -1,501. Numeric text counts as a number, so "2500.49" gives 2,500, while
        // other text and null give 0. A null or empty currency falls back to UGX.
        const QList<Case> cases = {
            {1234567.5, nullptr, "UGX 1,234,568"},
            {150000, nullptr, "UGX 150,000"},
            {"2500.49", "KES", "KES 2,500"},
            {999, "USD", "USD 999"},
            {"lots", nullptr, "UGX 0"},
            {nullptr, "", "UGX 0"},
            {-1500.5, nullptr, "UGX -1,501"},
        };
        for (const Case& c : cases)
            QCOMPARE(_cur(c.amount, c.currency), QString::fromUtf8(c.text));
    }

    void cardButtonsByState() {
        const QDateTime now = QDateTime::currentDateTime();
        const std::string hourAgo = iso(now.addSecs(-3600)).toStdString();
        const std::string tomorrow = iso(now.addDays(1)).toStdString();
        struct Case {
            const char* what;
            Json booking;
            QStringList keys;
        };
        // An accepted booking offers match until hospitalPatientId is set, then checkIn. The
        // noShow button needs a readable time in the past: an hour ago adds it, tomorrow or "soon"
        // does not. A visitId adds openVisit in the checked-in and completed states. The history
        // button closes every list.
        const QList<Case> cases = {
            {"requested",
             booking("REQUESTED", {{"scheduledFor", hourAgo}}),
             {"accept", "emergency", "reschedule", "cancel", "history"}},
            {"accepted, unmatched, due",
             booking("ACCEPTED", {{"scheduledFor", hourAgo}}),
             {"match", "emergency", "reschedule", "cancel", "noShow", "history"}},
            {"accepted, matched, ahead",
             booking("ACCEPTED", {{"scheduledFor", tomorrow}, {"hospitalPatientId", "p1"}}),
             {"checkIn", "emergency", "reschedule", "cancel", "history"}},
            {"accepted, time unreadable",
             booking("ACCEPTED", {{"scheduledFor", "soon"}}),
             {"match", "emergency", "reschedule", "cancel", "history"}},
            {"checked in with a visit",
             booking("CHECKED_IN", {{"visitId", "v1"}}),
             {"openVisit", "history"}},
            {"checked in without one", booking("CHECKED_IN"), {"history"}},
            {"completed", booking("COMPLETED", {{"visitId", "v1"}}), {"openVisit", "history"}},
            {"cancelled", booking("CANCELLED"), {"history"}},
            {"no-show", booking("NO_SHOW"), {"history"}},
        };
        for (const Case& c : cases)
            QVERIFY2(keys(cardButtons(c.booking, false, now)) == c.keys, c.what);
        // The second argument says the history is already open, which turns the last button's
        // label to Hide; the table above passes false throughout.
        const QList<CardButton> open = cardButtons(booking("NO_SHOW"), true, now);
        QCOMPARE(open.last().label, QStringLiteral("Hide history"));
        QVERIFY(!open.last().guarded);
        const auto visit = cardButtons(booking("CHECKED_IN", {{"visitId", "v"}}), false, now);
        QCOMPARE(visit.first().kind, CardButton::Kind::Secondary);
        QVERIFY(!visit.first().guarded);
    }

    void incompleteHandover() {
        const QDateTime now = QDateTime::currentDateTime();
        struct Case {
            Json booking;
            const char* warning; // empty: none
        };
        // The lateness warning has a grace time: three hours past the appointment warns and one
        // hour does not. Only the accepted booking is judged by time here; a requested one two
        // days late stays silent, as does a time that cannot be read.
        const QList<Case> cases = {
            {booking("CHECKED_IN"), "Checked in but no visit is linked"},
            {booking("CHECKED_IN", {{"visitId", "v"}}), ""},
            {booking("ACCEPTED", {{"scheduledFor", iso(now.addSecs(-3 * 3600)).toStdString()}}),
             "Appointment time has passed"},
            {booking("ACCEPTED", {{"scheduledFor", iso(now.addSecs(-3600)).toStdString()}}), ""},
            {booking("ACCEPTED", {{"scheduledFor", "whenever"}}), ""},
            {booking("REQUESTED", {{"scheduledFor", iso(now.addDays(-2)).toStdString()}}), ""},
        };
        for (const Case& c : cases) {
            const auto w = _incomplete(c.booking, now);
            // An empty expected text means no warning at all, not an empty warning. If one turns
            // up, value_or lets the failure message print it without reading an empty optional.
            if (QByteArray(c.warning).isEmpty())
                QVERIFY2(!w, qPrintable(w.value_or(QString())));
            else
                QVERIFY2(w && w->startsWith(QString::fromUtf8(c.warning)), c.warning);
        }
    }

    void cardLines() {
        QCOMPARE(matchingLine(booking("ACCEPTED")),
                 QStringLiteral("No patient record matched yet."));
        QVERIFY(matchingLine(
                    booking("ACCEPTED", {{"requester", {{"claimedVelmoraPatientId", "VP-1"}}}}))
                    .startsWith(QStringLiteral("A Velmora Patient ID was claimed.")));
        QCOMPARE(matchingLine(booking("ACCEPTED", {{"hospitalPatientId", "p"},
                                                   {"associationBasis", "PROVISIONAL_CREATED"},
                                                   {"identityMatch", "UNCONFIRMED"}})),
                 QStringLiteral("Matched to a provisional record at this hospital (claimed "
                                "Velmora ID could not be confirmed)."));
        // A time that cannot be parsed is shown as it came, which keeps the clock and the zone out
        // of this check. A count of 0 adds no bracket.
        QCOMPARE(whenFact(booking("ACCEPTED", {{"scheduledFor", "x"}, {"rescheduleCount", 2}})),
                 QStringLiteral("x (rescheduled 2×)"));
        QCOMPARE(whenFact(booking("ACCEPTED", {{"scheduledFor", "x"}, {"rescheduleCount", 0}})),
                 QStringLiteral("x"));
        QCOMPARE(
            cancelLine(booking("CANCELLED", {{"cancelledBy", "PATIENT"}, {"cancelReason", "Ill"}})),
            QStringLiteral("Cancelled by the patient: Ill"));
        // An unknown status still gets a badge: white, with the raw status as its text.
        QCOMPARE(bookingBadge(Json("ODD")).tone, QStringLiteral("white"));
        QCOMPARE(bookingBadge(Json("ODD")).text, QStringLiteral("ODD"));
        QCOMPARE(emptyLine(false), QStringLiteral("No network bookings yet."));
        QCOMPARE(emptyLine(true), QStringLiteral("No network bookings match these filters."));
        // The event type is lowered and its underscores become spaces, while the status after the
        // arrow keeps its spelling.
        QCOMPARE(historyLine({{"at", "x"}, {"type", "PATIENT_MATCHED"}, {"to", "ACCEPTED"}}),
                 QStringLiteral("• x · patient matched → ACCEPTED"));
    }

    void requestActionsByStatus() {
        struct Case {
            Json request;
            bool quote, confirm, decline;
        };
        const Json fixed = {{"pricingType", "FIXED"}, {"price", {{"amount", 100}}}};
        // Takes the request by value, so setting the status changes a copy and the shared fixed
        // request stays as it is.
        auto with = [](Json r, const char* status) {
            r["status"] = status;
            return r;
        };
        // Under review, confirm needs a FIXED price with an amount: without the amount, or with
        // PER_DAY pricing, only quote and decline remain. Once the patient accepts, confirm
        // replaces quote. Confirmed and cancelled requests offer nothing, and a status the rules
        // do not know leaves only decline.
        const QList<Case> cases = {
            {with(fixed, "PENDING_HOSPITAL_REVIEW"), true, true, true},
            {with({{"pricingType", "FIXED"}}, "PENDING_HOSPITAL_REVIEW"), true, false, true},
            {with({{"pricingType", "PER_DAY"}, {"price", {{"amount", 5}}}},
                  "PENDING_HOSPITAL_REVIEW"),
             true, false, true},
            {with(fixed, "QUOTATION_SENT"), true, false, true},
            {with(fixed, "ACCEPTED_BY_PATIENT"), false, true, true},
            {with(fixed, "DECLINED_BY_PATIENT"), true, false, true},
            {with(fixed, "CONFIRMED"), false, false, false},
            {with(fixed, "EXPIRED"), true, false, true},
            {with(fixed, "CANCELLED"), false, false, false},
            {with(fixed, "SOMETHING"), false, false, true},
        };
        for (const Case& c : cases) {
            const RequestActions a = requestActions(c.request);
            QVERIFY2(a.quote == c.quote && a.confirm == c.confirm && a.decline == c.decline,
                     c.request.dump().c_str());
        }
        QCOMPARE(requestSummary({{"estimate", {{"amount", 150000}}}}),
                 QStringLiteral("Estimated total UGX 150,000"));
        QCOMPARE(requestSummary({{"quotations", Json::array({{{"totalAmount", 90000},
                                                              {"currency", "UGX"},
                                                              {"revision", 2},
                                                              {"status", "SENT"}}})}}),
                 QStringLiteral("No estimate: quotation needed · Latest quotation UGX 90,000 "
                                "(rev 2, sent)"));
    }

    void quotationInputs() {
        // A price must be a number above zero; each of these gives an empty optional.
        for (const char* bad : {"0", "-5", "abc", ""})
            QVERIFY2(!quotedPrice(QString::fromUtf8(bad)), bad);
        QCOMPARE(quotedPrice(QStringLiteral(" 1500.5 ")).value_or(0), 1500.5);
        struct Days {
            const char* text;
            int days;
        };
        // Days are held within 1 to 90, so 0 becomes 1 and 120 becomes 90. Empty or unreadable
        // text means 7.
        for (const Days& d : QList<Days>{{"0", 1}, {"120", 90}, {"abc", 7}, {"", 7}, {"30", 30}})
            QCOMPARE(validityDays(QString::fromUtf8(d.text)), d.days);
        // A row is kept if either its label or its amount is filled in, so six rows become four:
        // the two blank ones go and the others keep their order. A missing or unreadable amount
        // becomes 0.
        const Json rows = chargeRows({{QStringLiteral("Transport"), QString()},
                                      {QString(), QStringLiteral(" 250 ")},
                                      {QString(), QString()},
                                      {QString(), QString()},
                                      {QStringLiteral("Gloves"), QStringLiteral("12.5")},
                                      {QStringLiteral("Fuel"), QStringLiteral("lots")}});
        const Json expected = Json::array({{{"label", "Transport"}, {"amount", 0}},
                                           {{"label", ""}, {"amount", 250}},
                                           {{"label", "Gloves"}, {"amount", 12.5}},
                                           {{"label", "Fuel"}, {"amount", 0}}});
        // Json compares numbers by value across integer and floating types, so 250 here also
        // equals 250.0.
        QCOMPARE(rows, expected);
        // Must be UTC: the expected text below ends in a literal Z, and toString with a format
        // does not convert the time.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const Json body = quotationBody(QStringLiteral("1000"), {}, QStringLiteral("n"),
                                        QStringLiteral("120"), now);
        QCOMPARE(body["baseAmount"], Json(1000.0));
        QCOMPARE(QString::fromStdString(body["expiresAt"]),
                 now.addDays(90).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
    }

    void momentInUtc() {
        const QDateTime local(QDate(2025, 3, 7), QTime(9, 0));
        // On a machine three hours ahead of UTC, 09:00 gives 2025-03-07T06:00:00.000Z. The
        // expected text is computed, not written out, so it holds in other zones too.
        QCOMPARE(utcMoment(local.date(), local.time()),
                 local.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
        QVERIFY(utcMoment(local.date(), local.time()).endsWith(QStringLiteral(".000Z")));
    }

    void participationSwitches() {
        struct Case {
            const char* role; // empty: none
            Json record;
            QStringList statuses;
            bool acceptEnabled;
        };
        // An organisation admin or institutional owner is offered states the record can move to,
        // not the one it is in. ACCEPTED is enabled only where networkEnabled is true; false and a
        // missing flag both disable it. The other roles, and no role, get no buttons, so their
        // acceptEnabled value is not read.
        const QList<Case> cases = {
            {"ORG_ADMIN",
             {{"status", "NOT_ACCEPTED"}, {"networkEnabled", true}},
             {"ACCEPTED"},
             true},
            {"ORG_ADMIN",
             {{"status", "ACCEPTED"}, {"networkEnabled", true}},
             {"SUSPENDED", "WITHDRAWN"},
             true},
            {"INSTITUTIONAL_OWNER",
             {{"status", "SUSPENDED"}, {"networkEnabled", true}},
             {"ACCEPTED", "WITHDRAWN"},
             true},
            {"ORG_ADMIN", {{"status", "WITHDRAWN"}, {"networkEnabled", true}}, {"ACCEPTED"}, true},
            {"ORG_ADMIN", Json::object(), {"ACCEPTED", "WITHDRAWN"}, false},
            {"ORG_ADMIN",
             {{"status", "NOT_ACCEPTED"}, {"networkEnabled", false}},
             {"ACCEPTED"},
             false},
            {"SITE_ADMIN", {{"status", "ACCEPTED"}}, {}, true},
            {"RECEPTION", {{"status", "NOT_ACCEPTED"}}, {}, true},
            {"", {{"status", "NOT_ACCEPTED"}}, {}, true},
        };
        for (const Case& c : cases) {
            // Keeps an absent role apart from a role with an empty name, because
            // participationButtons can be given no role at all.
            const std::optional<QString> role =
                QByteArray(c.role).isEmpty() ? std::nullopt
                                             : std::optional<QString>(QString::fromUtf8(c.role));
            const auto buttons = participationButtons(c.record, role);
            QStringList got;
            for (const auto& b : buttons) {
                got << b.status;
                if (b.status == QLatin1String("ACCEPTED"))
                    QCOMPARE(b.enabled, c.acceptEnabled);
            }
            QVERIFY2(got == c.statuses, c.record.dump().c_str());
        }
        // The acceptingBookings flag outranks the status: a suspended record that carries it still
        // reads as accepting.
        QCOMPARE(participationBadge({{"acceptingBookings", true}, {"status", "SUSPENDED"}}).text,
                 QStringLiteral("Accepting Velmora bookings"));
        QCOMPARE(participationBadge({{"status", "NOT_ACCEPTED"}}).text,
                 QStringLiteral("Not joined"));
        QCOMPARE(participationBadge({{"status", "SUSPENDED"}}).text, QStringLiteral("Suspended"));
        QCOMPARE(participationBadge(Json::object()).text, QString());
    }
};

QTEST_MAIN(TestBookingsLogic)
#include "test_bookings_logic.moc"
