// The service directory a page at a time: the counts each provider keeps of its offerings stay
// equal to a recount after a mix of writes, and the pages of every filter, walked to the end,
// hold exactly the rows of the whole list that pass it, by provider and then by offering, with
// the total the first page gives.
#include "partners_support.h"

#include <QtTest>

#include <functional>
#include <memory>
#include <set>

using namespace partners_test;

// Seeds twelve providers with six offerings each, changes some of them, and compares what the
// service reports with results worked out in the test from the whole list. The write test runs
// first, so the later tests see a mix of states. The paging test filters the list with its own
// predicates and walks the service's pages to compare. The last slot starts a second service in
// place of the first and runs the write and paging tests again, in that order.
class TestDirectoryPages : public QObject {
    Q_OBJECT

    std::unique_ptr<Service> s;
    std::string admin;

    // The directory without a limit is a plain array of rows; with a limit, as in the paging
    // tests, it is an object with data, next and total.
    Json whole() { return s->get(kDirectory, admin).body; }

    void expectCountsKept() {
        const Json counts = s->get("/api/test/partners/offering-counts", admin).body;
        // Without this check an empty reply would pass, because the loop below would have nothing
        // to compare.
        QVERIFY(counts.is_object() && !counts.empty());
        for (const auto& [id, c] : counts.items())
            QVERIFY2(c["kept"] == c["recounted"], (id + ": " + c.dump()).c_str());
    }

    // Replaces the service and the token together, since the token belongs to the instance that
    // issued it. It can be called again for a fresh network with other settings.
    void start(const QStringList& env) {
        s = std::make_unique<Service>(env);
        const auto a = signin::startAsFirstAdmin(*s);
        QVERIFY2(!a.token.empty(), s->errors().constData());
        admin = a.token;
        QCOMPARE(s->post("/api/test/partners/bulk",
                         {{"providers", 12}, {"credentialsEach", 2}, {"offerings", 0}}, admin)
                     .status,
                 200);
        const Reply seeded = s->post("/api/test/partners/offerings", {{"offeringsEach", 6}}, admin);
        // Twelve providers with six offerings each make 72. The bulk call was told to make none,
        // so the number comes from this call alone.
        QCOMPARE(seeded.body["offerings"], 72);
    }

private Q_SLOTS:
    void initTestCase() { start(QStringList{"VELMORA_SERVICE_TEST_ROUTES=1"}); }

    void keptCountsEqualARecountAfterWrites() {
        // Checked before any write too, so a difference found at the end comes from the writes and
        // not from the seeding.
        expectCountsKept();
        // A snapshot taken before the writes: the loop goes by the status each row had then, and a
        // removal does not shift the positions.
        const Json rows = whole();
        QCOMPARE(rows.size(), 72u);
        // Decisions, an edit of a draft's availability, a removal and a whole provider's
        // activation, each on other offerings.
        std::string removedFrom;
        // The remainder of i by 11 picks the action, so a row gets at most one: rows 0, 11, 22 and
        // so on may be deactivated, rows 1, 12, 23 activated and rows 2, 13, 24 edited. Rows whose
        // status does not suit the action are left alone.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Json& o = rows[i];
            const std::string path = kDirectory + "/" + o["id"].get<std::string>();
            const std::string provider = o["providerId"];
            if (i % 11 == 0 && o["status"] == "ACTIVE")
                QCOMPARE(s->post(path + "/deactivate", Json::object(), admin).status, 200);
            else if (i % 11 == 1 && o["status"] == "DRAFT")
                QCOMPARE(s->post(path + "/activate", Json::object(), admin).status, 200);
            else if (i % 11 == 2 && o["status"] == "DRAFT") {
                const Reply r =
                    s->call("PATCH", path, Json{{"availabilityType", "EMERGENCY_24_7"}}, admin);
                QVERIFY2(r.status == 200, r.body.dump().c_str());
            } else if (i % 11 == 3 && removedFrom.empty()) {
                // Remembering the provider makes this branch run once, for row 3, which is why the
                // list is one row shorter at the end.
                removedFrom = provider;
                const Reply r = s->post("/api/network/providers/" + provider + "/services/remove",
                                        {{"ids", Json::array({o["id"]})}}, admin);
                QCOMPARE(r.body["removed"], 1);
            }
        }
        // Activates a provider's offerings in one request, so the kept counts must also follow a
        // write that can touch several rows.
        QCOMPARE(s->post("/api/network/providers/" + rows[5]["providerId"].get<std::string>() +
                             "/services/activate-all",
                         Json::object(), admin)
                     .status,
                 200);
        expectCountsKept();
        QCOMPARE(whole().size(), 71u);
    }

    void pagesWalkToTheWholeList() {
        const Json rows = whole();
        using Pass = std::function<bool(const Json&)>;
        // Builds a predicate on one member. A row without that member gives null, which never
        // equals the text, so it does not pass. The pointers are captured by value and refer to
        // string literals, which outlive the predicate.
        const auto is = [](const char* key, const char* value) -> Pass {
            return [=](const Json& o) { return o.value(key, Json()) == Json(value); };
        };
        const auto eligible = [](const Json& o) { return o["eligibility"]["eligible"] == true; };
        struct Case {
            std::string query;
            Pass pass;
        };
        // Each query is paired with the same rule written over a row. The location=kampala case
        // tests only the status, so it expects every draft to match that location. The
        // location=nowhere case covers a walk that finds nothing.
        const std::vector<Case> cases = {
            {"", [](const Json&) { return true; }},
            {"status=ACTIVE", is("status", "ACTIVE")},
            {"providerType=LABORATORY", is("providerType", "LABORATORY")},
            {"eligibility=ELIGIBLE", eligible},
            {"eligibility=INELIGIBLE&category=IMAGING",
             [&](const Json& o) { return !eligible(o) && is("serviceCategory", "IMAGING")(o); }},
            {"availability=EMERGENCY_24_7", is("availabilityType", "EMERGENCY_24_7")},
            {"location=kampala&status=DRAFT", is("status", "DRAFT")},
            {"location=nowhere", [](const Json&) { return false; }},
            {"maxPrice=3000", [](const Json& o) { return o["cashPrice"].get<double>() <= 3000; }},
            {"maxPrice=2000&status=ACTIVE&eligibility=INELIGIBLE",
             [&](const Json& o) {
                 return o["cashPrice"].get<double>() <= 2000 && is("status", "ACTIVE")(o) &&
                        !eligible(o);
             }},
            {"q=service%203",
             [](const Json& o) {
                 // In the query, %20 is a space, so "service%203" asks for "service 3".
                 return o["serviceName"].get<std::string>().find("service 3") != std::string::npos;
             }},
            {"q=provider%201&status=ACTIVE",
             [&](const Json& o) {
                 // A search within the text, so "Provider 1" also takes in names such as "Provider
                 // 10".
                 return o["providerName"].get<std::string>().find("Provider 1") !=
                            std::string::npos &&
                        is("status", "ACTIVE")(o);
             }},
        };
        for (const auto& c : cases) {
            // Provider id, a space and offering id form one key, so the order of the strings is
            // the order by provider and then by offering.
            std::set<std::string> want;
            for (const auto& o : rows)
                if (c.pass(o))
                    want.insert(o["providerId"].get<std::string>() + " " +
                                o["id"].get<std::string>());
            std::vector<std::string> got;
            std::string after;
            // Minus one means not read yet. Only the first page's total is kept, and it is
            // compared with the full result after the walk.
            long long total = -1;
            // At most 72 rows in pages of five need 15 requests. The bound ends the test if the
            // service never returns an empty next.
            for (int guard = 0; guard < 100; ++guard) {
                const Reply r = s->get(kDirectory + "?limit=5&" + c.query +
                                           (after.empty() ? "" : "&after=" + after),
                                       admin);
                QVERIFY2(r.status == 200, (c.query + " " + r.body.dump()).c_str());
                if (total < 0)
                    total = r.body["total"].get<long long>();
                QVERIFY2(r.body["data"].size() <= 5, c.query.c_str());
                for (const auto& o : r.body["data"])
                    got.push_back(o["providerId"].get<std::string>() + " " +
                                  o["id"].get<std::string>());
                // The cursor for the next request; an empty one marks the last page.
                after = r.body["next"].get<std::string>();
                if (after.empty())
                    break;
            }
            // By provider, then by offering.
            QVERIFY2(std::is_sorted(got.begin(), got.end()), c.query.c_str());
            // The sets show that the right rows came, and the sizes show that none came twice: a
            // row repeated on two pages would leave the set unchanged but make got longer.
            QVERIFY2(
                std::set<std::string>(got.begin(), got.end()) == want && got.size() == want.size(),
                (c.query + ": " + std::to_string(got.size()) + " of " + std::to_string(want.size()))
                    .c_str());
            QVERIFY2(total == static_cast<long long>(want.size()),
                     (c.query + " total " + std::to_string(total)).c_str());
        }
    }

    // With agreements required, an eligible provider's active offerings need one in force:
    // the count and the rows say so alike.
    void theAgreementPolicyCountsToo() {
        // The total covers all matching rows, not just the five on the page.
        const auto eligibleTotal = [&] {
            return s->get(kDirectory + "?limit=5&eligibility=ELIGIBLE", admin)
                .body["total"]
                .get<long long>();
        };
        const long long before = eligibleTotal();
        // With nothing eligible at the start, the comparisons below would hold without proving
        // anything.
        QVERIFY(before > 0);
        const auto require = [&](bool on) {
            return s
                ->call("PUT", "/api/network/provider-agreement-policy",
                       Json{{"providerAgreementRequired", on}}, admin)
                .status;
        };
        QCOMPARE(require(true), 200);
        QCOMPARE(eligibleTotal(), 0);
        long long required = 0; // offerings the agreement alone keeps from requests
        // Adds one for a row whose only reason is the missing agreement. A row with another reason
        // as well was not eligible before, so it is left out and the sum must equal the earlier
        // total.
        for (const auto& o : whole())
            required +=
                o["eligibility"]["reasons"] == Json::array({{{"code", "AGREEMENT_REQUIRED"}}});
        QCOMPARE(required, before);
        // Switched back off, which also shows that the policy changes the result without altering
        // the offerings.
        QCOMPARE(require(false), 200);
        QCOMPARE(eligibleTotal(), before);
    }

    void pageRefusals() {
        // Zero, a number above the range, a word and a fraction are each refused with a message.
        for (const char* bad : {"limit=0", "limit=501", "limit=many", "limit=2.5"}) {
            const Reply r = s->get(kDirectory + "?" + bad, admin);
            QVERIFY2(r.status == 400 && !r.text("message").empty(), bad);
        }
        // A cursor need not name an existing row. One beyond the last gives an empty page with no
        // next, not an error.
        const Reply past = s->get(kDirectory + "?limit=5&after=zzzz", admin);
        QCOMPARE(past.status, 200);
        QCOMPARE(past.body["data"].size(), 0u);
        QCOMPARE(past.body["next"], "");
    }

    // The same network read through the store's pages, as a large one is.
    void theStoresPagesGiveTheSameRows() {
        // The new service starts from the seeded 72 rows again, which the write test requires.
        // Being the last slot, it leaves no other test on the replaced service.
        start(QStringList{"VELMORA_SERVICE_TEST_ROUTES=1", "VELMORA_DIRECTORY_WALK_STORE=1"});
        keptCountsEqualARecountAfterWrites();
        pagesWalkToTheWholeList();
    }
};

QTEST_GUILESS_MAIN(TestDirectoryPages)
#include "test_directory_pages.moc"
