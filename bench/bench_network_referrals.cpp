// The network referrals tab with a reply of 4,000 referrals (an organisation's share of a busy
// network): from the reply's text to the first painted frame of the tab, counts and list.
#include "api/desktop_api.h"
#include "json_decode.h"
#include "kit/list_view.h"
#include "screens/network/network_labels.h"
#include "screens/network/network_referrals_tab.h"

#include "figures.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

const char* kStatuses[] = {"SENT", "ACCEPTED", "DECLINED", "SERVICE_COMPLETED", "CLOSED"};
const char* kUrgencies[] = {"ROUTINE", "URGENT", "EMERGENCY"};
const char* kNames[] = {"Grace Auma", "Peter Odongo", "Sarah Kintu", "John Opio", "Ruth Akello"};

// Gives the reply as text and not as a Json value, so that the measured part can begin with
// parsing, as it does for a real answer. The id and the reference are the same string, different
// for each referral.
std::string replyText(int n) {
    Json referrals = Json::array();
    for (int i = 0; i < n; ++i) {
        char reference[16];
        std::snprintf(reference, sizeof reference, "NR-%06d", i + 1);
        // The status follows i % 5, so 4,000 referrals have 800 of each. RESPOND falls on the same
        // i % 5 == 0 as SENT, so exactly the referrals awaiting an answer ask for action.
        referrals.push_back(
            {{"id", reference},
             {"reference", reference},
             {"direction", i % 2 ? "INCOMING" : "OUTGOING"},
             {"status", kStatuses[i % 5]},
             {"urgency", kUrgencies[i % 3]},
             {"actionRequired", i % 5 == 0 ? Json("RESPOND") : Json(nullptr)},
             {"patient", {{"name", kNames[i % 5]}}},
             {"service", {{"name", "Echocardiogram"}}},
             {"destination", {{"providerName", "Lake Heart Centre"}, {"locationName", "Entebbe"}}},
             {"schedule", nullptr},
             {"createdAt", "2026-12-01T08:00:00.000Z"}});
    }
    // The counts are worked out from n and not from the list. n / 5 agrees with the statuses above
    // when n is a multiple of five, as 4,000 is.
    const Json reply = {{"counts",
                         {{"total", n},
                          {"awaitingAcceptance", n / 5},
                          {"accepted", n / 5},
                          {"scheduled", 0},
                          {"declined", n / 5},
                          {"completed", n / 5},
                          {"cancelled", 0}}},
                        {"actionRequired", n / 5},
                        {"referrals", referrals}};
    return reply.dump();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Set before the first tab is built.
    network::setCommandLabelsPath(
        QStringLiteral(VELMORA_SOURCE_DIR "/assets/network_command_labels.json"));
    const std::string text = replyText(4000);
    // Nothing listens on port 9: the tab's own request fails at once and changes nothing shown.
    DesktopApi api(9, QStringLiteral("bench"));
    Figures shown;
    for (int run = 0; run < 12; ++run) {
        // A new tab each run, shown and given its events while still empty. The clock starts
        // afterwards, so building the window is not measured, only the way from the text to the
        // picture.
        ReferralsTab tab(api);
        tab.resize(1200, 800);
        tab.show();
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        // Puts the reply where the tab keeps its own, in place of a request, then rebuilds from
        // it.
        tab.listReply = json_decode::parse(text);
        tab.rebuild();
        // repaint draws immediately, while update would only schedule it. The list's viewport is a
        // widget of its own, so it is painted explicitly to have the rows in the measured time.
        tab.repaint();
        tab.list()->viewport()->repaint();
        QCoreApplication::processEvents();
        // Runs 0 and 1 warm up and are dropped, which leaves ten figures.
        if (run > 1)
            shown.ms.push_back(t.nsecsElapsed() / 1e6);
        // A list that does not hold the full 4,000 would make the time meaningless, so the run
        // stops with exit code 1.
        if (tab.list()->records().size() != 4000)
            return 1;
    }
    std::printf("referrals tab, 4,000 referrals: reply text to first frame %.1f ms median, %.1f ms "
                "worst (%zu runs)\n",
                shown.median(), shown.worst(), shown.ms.size());
    return 0;
}
