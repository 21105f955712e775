// A kept summary counted for the first time while a write goes on: the write is either in the
// count or the count is not kept, so the next read counts again and sees it.
#include "access/central_store.h"
#include "core/crypto.h"
#include "modules/partners/kept_summary.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace svc;
using namespace svc::partners;

namespace {
const KeptSummary kSummary{"partners_test_summary", 1};
const std::string kOrg = "org-kept";
} // namespace

class TestKeptSummary : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<LocalCentral> central;

    CentralDocuments& docs() { return central->documents(); }

    // A record write that keeps the summary, as the modules' writers do.
    void write(const std::string& key, int value) {
        applyKept(docs(), kOrg, kSummary, [&](SummaryEntries& entries) {
            entries[key] = Json{{"value", value}};
            return std::vector<CentralChange>{{CentralChange::Kind::Put, "partners_test_records",
                                               key, Json{{"value", value}}, -1}};
        });
    }

    SummaryEntries recount() {
        SummaryEntries out;
        CentralQuery q;
        q.limit = 500;
        for (auto& d : docs().list(kOrg, "partners_test_records", q).items)
            out[d.id] = Json{{"value", d.body["value"]}};
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        LocalCentral::Options o;
        o.folder = dir.path().toStdString();
        o.sealKey = crypto::randomKey();
        o.installationId = "kept-summary";
        central = std::make_unique<LocalCentral>(o);
        for (const char* name : {kSummary.collection, "partners_test_records"}) {
            CentralCollection c;
            c.name = name;
            docs().declare(c);
        }
    }

    void aWriteDuringTheFirstCountIsNotLost() {
        write("a", 1);
        // The first count reads the records, then a write lands before the count is kept.
        const auto first = keptEntries(docs(), kOrg, kSummary, [&] {
            SummaryEntries counted = recount();
            write("b", 2);
            return counted;
        });
        QCOMPARE(first->size(), 1u);
        const auto next = keptEntries(docs(), kOrg, kSummary, [&] { return recount(); });
        QCOMPARE(next->size(), 2u);
        QCOMPARE(next->at("b")["value"], Json(2));
        // Whole now: later writes are kept in their own batch.
        write("c", 3);
        const auto kept = keptEntries(docs(), kOrg, kSummary, [] {
            return SummaryEntries{{"counted-again", Json()}};
        });
        QCOMPARE(*kept, recount());
    }
};

QTEST_GUILESS_MAIN(TestKeptSummary)
#include "test_kept_summary.moc"
