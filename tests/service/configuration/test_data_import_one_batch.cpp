// One batch of patient rows against the same rows committed one at a time on a second clinic:
// the same verdict counts, patients, filter and search hits, counts and audit entries, with
// duplicate and refused rows among them.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

#include <algorithm>

namespace {

// An empty argument is still sent as a blank cell, so the rows all carry the same seven columns
// and differ just in their values.
Json row(const char* code, const char* first, const char* last, const char* sex, const char* phone,
         const char* email, const char* nationalId) {
    return {{"Patient Code", code}, {"First Name", first}, {"Last Name", last},        {"Sex", sex},
            {"Phone", phone},       {"Email", email},      {"National ID", nationalId}};
}

// The file: new rows, a repeated code, a repeated row, a repeated national ID, rows the import
// and the registration rules refuse, and a row without a code (the clinic gives one).
Json fileRows() {
    // Of the nine rows four are stored: IM-1 Amina, IM-2 Brian, Fred under a code the clinic
    // gives, and IM-7 Grace. The order matters, since each repeat must come after the row it
    // repeats. The expected numbers and hits below are worked out from this list, so a changed row
    // means changing them too.
    return Json::array({
        row("IM-1", "Amina", "Okello", "F", "0772100101", "amina@clinic.test", "CM100AAA"),
        row("IM-2", "Brian", "Kato", "male", "0772100202", "", "CM200BBB"),
        row("IM-1", "Other", "Person", "M", "", "", ""), // code taken in the batch
        row("IM-2", "Brian", "Kato", "male", "0772100202", "", "CM200BBB"), // the same row again
        row("IM-3", "Cate", "Akello", "female", "", "", "cm100aaa"),        // Amina's national ID
        row("IM-4", "Dan", "", "M", "0772100404", "", ""),                  // no last name
        row("IM-5", "Eve", "Nabirye", "F", "", "not-an-address", ""),       // refused e-mail
        row("", "Fred", "Mugisha", "M", "0772100606", "fred@clinic.test", "CM600FFF"),
        row("IM-7", "Grace", "Auma", "F", "0701100707", "", "CM700GGG"),
    });
}

// What a stored patient says, less what differs between two clinics.
Json kept(Json d) {
    // These keys hold ids, times and the site, which each clinic sets for itself; left in, they
    // would make equal patients compare as different. The value is a copy, so the reply stays
    // whole, and erasing a key that is absent does nothing.
    for (const char* k :
         {"id", "createdAt", "updatedAt", "siteId", "siteName", "site", "createdById"})
        d.erase(k);
    return d;
}

} // namespace

class TestDataImportOneBatch : public QObject {
    Q_OBJECT
    ServiceSession _bulk, _single;

    // The session is a parameter because each clinic has a site id of its own; rows sent with the
    // other clinic's id would not be a fair comparison.
    static Json body(ServiceSession& s, Json rows) {
        return {
            {"type", "PATIENTS"}, {"rows", std::move(rows)}, {"siteId", s.siteId.toStdString()}};
    }
    static Json commit(ServiceSession& s, Json rows) {
        return s.request("POST", "/api/admin/data-import/commit", body(s, std::move(rows)));
    }
    // The patient codes a list finds, sorted.
    static QStringList codes(ServiceSession& s, const QString& query) {
        // The limit of 100 is far above the four patients stored, so one page holds them all. The
        // query is appended as it stands and must already be fit for a URL.
        const Json reply = s.request("GET", "/api/patients?limit=100&" + query);
        QStringList out;
        for (const auto& p : reply["patients"])
            out << QString::fromStdString(p.value("patientCode", ""));
        // Sorting takes the list's own order out of the comparison, so expected codes have to be
        // written in sorted order.
        out.sort();
        return out;
    }
    // Each patient becomes one JSON text, so a difference in any field left by kept() shows up.
    // Sorting the texts lets two clinics that list patients in another order still compare equal.
    static std::vector<std::string> patients(ServiceSession& s) {
        std::vector<std::string> out;
        const Json reply = s.request("GET", "/api/patients?limit=100");
        for (const auto& p : reply["patients"])
            out.push_back(kept(p).dump());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Works like patients(), but on the patient as each CREATED entry recorded it, so it checks
    // what the audit log says and not what the list returns.
    static std::vector<std::string> createdEntries(ServiceSession& s) {
        std::vector<std::string> out;
        const Json reply =
            s.request("GET", "/api/audit-logs?entity=patient&action=CREATED&limit=200");
        for (const auto& e : reply["rows"])
            out.push_back(kept(e["afterValue"]).dump());
        std::sort(out.begin(), out.end());
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_bulk.start(), qPrintable(_bulk.error()));
        QVERIFY2(_single.start(), qPrintable(_single.error()));
        const Json all = commit(_bulk, fileRows());
        long long inserted = 0, skipped = 0, dups = 0;
        // Each row is a batch of its own, sent in file order. A repeat thus meets its earlier row
        // already stored, where in the bulk commit it meets it inside the same batch; both ways
        // must come to the same counts.
        for (const auto& r : fileRows()) {
            const Json one = commit(_single, Json::array({r}));
            inserted += one["insertedCount"].get<long long>();
            skipped += one["skippedCount"].get<long long>();
            dups += one["dvDupSkipped"].get<long long>();
        }
        QCOMPARE(all["insertedCount"], Json(4));
        QCOMPARE(all["skippedCount"], Json(5));
        // Three rows repeat an earlier one by code, whole row or national ID, yet this count is 1,
        // so it covers fewer cases than skippedCount, which takes in all five rows not stored.
        QCOMPARE(all["dvDupSkipped"], Json(1));
        QCOMPARE(all["insertedCount"].get<long long>(), inserted);
        QCOMPARE(all["skippedCount"].get<long long>(), skipped);
        QCOMPARE(all["dvDupSkipped"].get<long long>(), dups);
        // Sent again, the batch stores nothing twice.
        const Json again = commit(_bulk, fileRows());
        QCOMPARE(again["insertedCount"], Json(0));
        QCOMPARE(again["skippedCount"], Json(9));
    }

    void samePatients() {
        const auto bulk = patients(_bulk);
        // The size is checked first, because two empty lists would also compare equal.
        QCOMPARE(bulk.size(), std::size_t(4));
        QCOMPARE(bulk, patients(_single));
        // total counts every match, not the one patient on this page.
        QCOMPARE(_bulk.request("GET", "/api/patients?limit=1")["total"], Json(4));
    }

    void sameHits_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("want");
        // Women also appear in rows IM-3 and IM-5, but those were not stored, so neither code may
        // turn up.
        const QStringList women = {"IM-1", "IM-7"};
        QTest::newRow("filter: women") << "gender=F" << women;
        // PT-000001 is Fred, whose row had no code. It sorts after the IM codes, as codes()
        // returns them.
        QTest::newRow("filter: with e-mail") << "hasEmail=yes" << QStringList{"IM-1", "PT-000001"};
        QTest::newRow("filter: a code") << "patientCode=IM-2" << QStringList{"IM-2"};
        QTest::newRow("filter: a refused code") << "patientCode=IM-5" << QStringList{};
        QTest::newRow("search: a name") << "q=okello" << QStringList{"IM-1"};
        // The letter is found inside a word as well as at its start: Grace gives IM-7 and Mugisha
        // gives Fred.
        QTest::newRow("search: one letter") << "q=g" << QStringList{"IM-7", "PT-000001"};
        QTest::newRow("search: two letters") << "q=ka" << QStringList{"IM-2"};
        // These are the last six digits of Brian's phone, 0772100202, so a match inside the number
        // is needed.
        QTest::newRow("search: phone digits") << "q=100202" << QStringList{"IM-2"};
        QTest::newRow("search: a national ID") << "q=CM700GGG" << QStringList{"IM-7"};
        QTest::newRow("search: a refused row") << "q=Nabirye" << QStringList{};
        QTest::newRow("search: a row matched to another") << "q=Akello" << QStringList{};
    }
    void sameHits() {
        QFETCH(QString, query);
        QFETCH(QStringList, want);
        // Both clinics are held against the written list and not just against each other, so a
        // mistake they share is caught too.
        QCOMPARE(codes(_bulk, query), want);
        QCOMPARE(codes(_single, query), want);
    }

    void sameAuditEntries() {
        const auto bulk = createdEntries(_bulk);
        // Four entries for four stored patients: the skipped rows and the second send of the batch
        // must not log a creation.
        QCOMPARE(bulk.size(), std::size_t(4));
        QCOMPARE(bulk, createdEntries(_single));
    }
};

QTEST_GUILESS_MAIN(TestDataImportOneBatch)
#include "test_data_import_one_batch.moc"
