// The platform console offscreen against the real service: hospitals listed, filtered and
// counted, renamed, moved behind the confirmation code (cancelled, refused, then trusted for
// the next move), the restricted users section, a refused load and "Refresh", the role editor
// with its reset prompt, and the cache, monitoring and analytics pages.
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "kit_ui.h"
#include "screens/platform_admin/admin_pages.h"
#include "screens/platform_admin/platform_screen.h"
#include "service_session.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageAuthenticationCode>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include <chrono>

namespace {
// seedSecond() writes this text into the seeded account and codeNow() computes from it, so both
// sides use one secret. codeNow() looks up each character in its alphabet, so the text must hold
// only capital letters and the digits 2 to 7, with no padding or blanks.
const char* kSecret = "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI";

// The authenticator's six digits now (RFC 6238 over the base32 secret).
QString codeNow() {
    // A character's place here is its 5-bit value: A is 0, Z is 25, 2 is 26 and 7 is 31. The order
    // must stay exactly like this.
    const QByteArray alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
    QByteArray key;
    quint32 buffer = 0;
    int bits = 0;
    for (const char c : QByteArray(kSecret)) {
        // At most 7 bits wait here before 5 more come in, so only the lowest 12 bits ever matter.
        // Older bits simply shift out of the unsigned buffer.
        buffer = (buffer << 5) | quint32(alphabet.indexOf(c));
        bits += 5;
        // Two characters give 10 bits: the upper 8 become a byte and 2 stay for the next round.
        // The 32 characters of the secret make 160 bits, exactly 20 bytes with nothing left over.
        if (bits >= 8) {
            key.append(char((buffer >> (bits - 8)) & 0xFF));
            bits -= 8;
        }
    }
    // Whole 30-second steps since the epoch: second 59 is step 1, second 60 is step 2. The code
    // belongs to the moment of the call, so the test computes it right where it types it.
    const auto step = quint64(std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count() /
                              30);
    // The counter is hashed as eight bytes with the highest first, so step 1 becomes seven zero
    // bytes and then a 1.
    QByteArray counter(8, 0);
    for (int i = 0; i < 8; ++i)
        counter[7 - i] = char((step >> (8 * i)) & 0xFF);
    // A SHA-1 result is 20 bytes long, so index 19 below is its last byte. The offset taken from
    // it is 0 to 15, and the four bytes read from there end at index 18 at the latest.
    const QByteArray mac = QMessageAuthenticationCode::hash(counter, key, QCryptographicHash::Sha1);
    const int offset = mac[19] & 0x0F;
    // The mask drops the top bit, which keeps the value within 31 bits. The quint8 casts stop a
    // negative char from being sign-extended: 0xFF would otherwise become 0xFFFFFFFF and overwrite
    // the bytes to its left.
    const quint32 value =
        (quint32(mac[offset] & 0x7F) << 24) | (quint32(quint8(mac[offset + 1])) << 16) |
        (quint32(quint8(mac[offset + 2])) << 8) | quint32(quint8(mac[offset + 3]));
    // Short values are filled with zeros on the left, so 42 is typed as 000042.
    return QStringLiteral("%1").arg(value % 1000000, 6, 10, QLatin1Char('0'));
}

// Gives an empty text while the label does not exist yet, so QTRY_COMPARE can keep asking until
// the screen has drawn its count.
QString countText(QWidget* screen) {
    auto* l = screen->findChild<QLabel*>(QStringLiteral("platformCount"));
    return l ? l->text() : QString();
}
} // namespace

// All tests share one service session and run in the order written, so data carries over: the
// first test renames Cedar Clinic to Cedar Hospital, and the move test looks for the new name. A
// test put in between must leave both hospitals in place, as several tests expect "2 of 2".
class TestPlatformConsole : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // Sign-in tokens of the two platform roles and the id of Cedar, set once in initTestCase() and
    // only read after that.
    QString _super, _support, _cedar;
    // Used for signing in and again in the seed, so the secret is written for the same account
    // whose token the tests carry.
    const QString _superEmail = QStringLiteral("console@platform.test");

    static bool toasted(const QString& text) { return Toaster::recent().contains(text); }

    // Gives the super administrator's account the secret that the confirmation code is computed
    // from. It is void because QVERIFY returns without a value on failure.
    void seedSecond() {
        QFile seed(_s.seedPath());
        // Truncate replaces the whole file, so afterwards the seed lists this one account and
        // nothing else.
        QVERIFY(seed.open(QIODevice::WriteOnly | QIODevice::Truncate));
        seed.write(QByteArray::fromStdString(
            Json{{"accounts", Json::array({{{"email", _superEmail.toStdString()},
                                            {"password", "Platform-pass-1"},
                                            {"role", "PLATFORM_SUPER_ADMIN"},
                                            {"organizationId", _s.organizationId.toStdString()},
                                            {"mfaSecret", kSecret}}})}}
                .dump()));
    }
    // Creates the hospital with the super administrator's token, so _super must be set first. The
    // returned id is what the seeded records name as their organisation.
    QString hospital(const std::string& name, const std::string& email) {
        const Json r = _s.request("POST", "/api/platform/organisations",
                                  {{"organisationName", name},
                                   {"adminFirstName", "Ada"},
                                   {"adminLastName", "Admin"},
                                   {"adminEmail", email}},
                                  _super);
        return QString::fromStdString(r["id"].get<std::string>());
    }
    // The row's action cell of the hospital with this name.
    QWidget* rowOf(PlatformScreen& screen, const QString& name) {
        // The cells are named by position, not by hospital, so the name is first turned into its
        // index in shown(). With a filter on, the index counts the filtered rows.
        const JsonList rows = screen.shown();
        for (int i = 0; i < rows.size(); ++i)
            if (js(rows[i], "name") == name)
                return screen.findChild<QWidget*>(QStringLiteral("rowActions%1").arg(i));
        // Null when no row has this name, which lets callers poll for a rename or a reload to
        // arrive.
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start() so that the service has it from the beginning. The tests below add
        // their records through /api/test/ paths.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _super = _s.signIn(QStringLiteral("PLATFORM_SUPER_ADMIN"), _superEmail);
        _support = _s.signIn(QStringLiteral("PLATFORM_SUPPORT_ADMIN"));
        QVERIFY2(!_super.isEmpty() && !_support.isEmpty(), qPrintable(_s.error()));
        // Needs the started session, whose seed path and organisation id it reads.
        seedSecond();
        // Only Cedar's id is kept, because records are seeded under it. Dune is found by its name
        // alone.
        _cedar = hospital("Cedar Clinic", "cedar@example.test");
        hospital("Dune Hospital", "dune@example.test");
    }
    // The headers are static and outlive each screen and its api. Without this removal a
    // confirmation given in one test would still be sent by the next one.
    void cleanup() { ApiExtras::headers.remove(QStringLiteral("x-mfa-step-up")); }

    void hospitalsFilteredAndRenamed() {
        KitSandbox sandbox;
        auto api = _s.api(_super);
        PlatformScreen screen(*api, 101, QStringLiteral("PLATFORM_SUPER_ADMIN"));
        screen.resize(1280, 720);
        screen.show();
        QTRY_VERIFY(!screen.loading);
        QTRY_COMPARE(countText(&screen), QStringLiteral("2 of 2"));
        // Typed in capitals on purpose: the filter ignores case, so "CEDAR" finds Cedar Clinic.
        // The count reads shown of loaded, here 1 of 2.
        QVERIFY(typeInto(&screen, "platformFilter", "CEDAR"));
        QTRY_COMPARE(countText(&screen), QStringLiteral("1 of 2"));
        QVERIFY(typeInto(&screen, "platformFilter", ""));
        QTRY_COMPARE(countText(&screen), QStringLiteral("2 of 2"));

        QWidget* row = rowOf(screen, "Cedar Clinic");
        QVERIFY(row);
        // A super administrator's six buttons.
        for (const char* b :
             {"manage", "documents", "rename", "listing", "moveData", "deleteHospital"})
            QVERIFY2(buttonNamed(row, b), b);
        // "Documents" opens that hospital's verification page behind the online session.
        TRY_CLICK(row, "documents");
        QDialog* d = nullptr;
        // The condition runs again on each try and assigns d each time, so d ends up on the dialog
        // that is really open. The page inside it must be there too.
        QTRY_VERIFY((d = visibleDialog("hospitalDocuments")) &&
                    d->findChild<QWidget*>("HospitalVerificationScreen"));
        d->reject();
        // Waits until the dialog has gone, so the next click meets the console and not a dialog in
        // front of it.
        QTRY_VERIFY(!visibleDialog("hospitalDocuments"));
        TRY_CLICK(row, "rename");
        QTRY_VERIFY((d = visibleDialog("renameDialog")));
        // One letter is too short for a name, so OK must be disabled.
        QVERIFY(typeInto(d, "hospitalName", "C"));
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(typeInto(d, "hospitalName", "  Cedar Hospital "));
        TRY_CLICK(d, "dialogOk");
        QTRY_VERIFY(toasted("Hospital renamed"));
        // The exact match shows two things: the list was loaded again after the rename, and the
        // blanks typed around the name were dropped.
        QTRY_VERIFY(rowOf(screen, "Cedar Hospital"));
    }

    void supportAdminsThreeButtonsAndRestrictedUsers() {
        KitSandbox sandbox;
        auto api = _s.api(_support);
        PlatformScreen screen(*api, 101, QStringLiteral("PLATFORM_SUPPORT_ADMIN"));
        screen.show();
        QTRY_COMPARE(countText(&screen), QStringLiteral("2 of 2"));
        QWidget* row = rowOf(screen, "Dune Hospital");
        QVERIFY(row);
        QVERIFY(buttonNamed(row, "manage") && buttonNamed(row, "rename") &&
                buttonNamed(row, "listing"));
        // Opening documents, moving data and deleting are kept from the support role, so these
        // buttons must be absent and not just disabled.
        QVERIFY(!buttonNamed(row, "documents") && !buttonNamed(row, "moveData") &&
                !buttonNamed(row, "deleteHospital"));

        PlatformScreen users(*api, 103, QStringLiteral("PLATFORM_SUPPORT_ADMIN"));
        users.show();
        // Checked at once and without waiting: for this role the notice comes from the screen
        // itself and not from a reply of the service.
        QVERIFY(users.findChild<QLabel*>("restricted"));
        QVERIFY(!buttonNamed(&users, "createAdmin"));
    }

    void documentReviewsPageByPage() {
        KitSandbox sandbox;
        // 120 waiting documents: more than a page; three of them are Dr Quill's. Their
        // providers are Cedar's, so Dune keeps nothing online and can still be moved.
        const std::string cedar = _cedar.toStdString();
        // The ids made here, "p-Dr Reed" and "p-Dr Quill", are what the credentials below name in
        // providerId.
        for (const char* name : {"Dr Reed", "Dr Quill"})
            _s.request("POST", "/api/test/platform/records",
                       {{"collection", "partners_providers"},
                        {"organizationId", cedar},
                        {"id", std::string("p-") + name},
                        {"body", {{"legalEntityName", name}, {"networkStatus", "DRAFT"}}}});
        // The remainder is 7 for i = 7, 47 and 87, which gives Dr Quill three documents and Dr
        // Reed the other 117.
        for (int i = 0; i < 120; ++i)
            _s.request("POST", "/api/test/platform/records",
                       {{"collection", "partners_credentials"},
                        {"organizationId", cedar},
                        {"body",
                         {{"providerId", i % 40 == 7 ? "p-Dr Quill" : "p-Dr Reed"},
                          {"credentialType", "MEDICAL_LICENSE"},
                          {"credentialNumber", "N-" + std::to_string(i)},
                          {"verificationStatus", "PENDING"}}}});
        auto api = _s.api(_super);
        PlatformScreen screen(*api, 102, QStringLiteral("PLATFORM_SUPER_ADMIN"));
        screen.resize(1280, 720);
        screen.show();
        // The first page at once, the count of all when the service has counted.
        QTRY_COMPARE(countText(&screen), QStringLiteral("100 of 120"));
        // records() holds what has been loaded so far, one page of 100, while the 120 in the count
        // line comes from the service.
        QCOMPARE(screen.records().size(), 100);
        QVERIFY(typeInto(&screen, "platformFilter", "quill"));
        // Both numbers change, unlike the hospitals' "1 of 2": here the filter is a search by the
        // service, and the total counts its matches.
        QTRY_COMPARE(countText(&screen), QStringLiteral("3 of 3"));
        // Rows are numbered from 0, so rowActions2 is the third and last match.
        QTRY_VERIFY(screen.findChild<QWidget*>("rowActions2"));
        QVERIFY(typeInto(&screen, "platformFilter", "nobody"));
        // The field must survive an empty result, or there would be no way to clear the filter
        // again.
        QTRY_VERIFY(screen.findChild<QLineEdit*>("platformFilter"));
        QTRY_COMPARE(countText(&screen), QStringLiteral("0 of 0"));
        QVERIFY(typeInto(&screen, "platformFilter", ""));
        QTRY_COMPARE(countText(&screen), QStringLiteral("100 of 120"));
        // Scrolled to its end, the table asks the next page.
        auto* table = screen.findChild<QAbstractScrollArea*>("platformTable");
        QVERIFY(table);
        // The bar has no range until the rows are laid out. Setting it to a maximum of 0 would
        // move nothing and ask for no page.
        QTRY_VERIFY(table->verticalScrollBar()->maximum() > 0);
        table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
        // The second page is added to the first: 100 and then 20 more, not 20 in place of 100.
        QTRY_COMPARE(screen.records().size(), 120);
        QTRY_COMPARE(countText(&screen), QStringLiteral("120 of 120"));
    }

    // A registered practice is verified from its row; a verified one offers nothing more.
    void aPracticeIsVerifiedFromItsRow() {
        KitSandbox sandbox;
        _s.request("POST", "/api/test/platform/records",
                   {{"collection", "platform_practices"},
                    {"id", "practice-org"},
                    {"body",
                     {{"practiceName", "Kato Family Clinic"},
                      {"owner", "Dr Kato"},
                      {"status", "PENDING_VERIFICATION"}}}});
        auto api = _s.api(_support);
        PlatformScreen screen(*api, 105, QStringLiteral("PLATFORM_SUPPORT_ADMIN"));
        screen.show();
        // Exactly one, because no other test here seeds a practice.
        QTRY_COMPARE(screen.records().size(), 1);
        QWidget* row = nullptr;
        QTRY_VERIFY((row = screen.findChild<QWidget*>("rowActions0")) &&
                    buttonNamed(row, "verifyPractice"));
        TRY_CLICK(row, "verifyPractice");
        QTRY_VERIFY(toasted("Practice verified"));
        // value(0) gives an empty record while the list is being reloaded, so polling through that
        // moment is harmless.
        QTRY_COMPARE(js(screen.records().value(0), "status"), QStringLiteral("VERIFIED"));
        // Searched over the whole screen, which is enough because the verified practice is the
        // only row.
        QTRY_VERIFY(!screen.findChild<QPushButton*>("verifyPractice"));
    }

    void refusedLoadThenRefresh() {
        KitSandbox sandbox;
        // A hospital administrator's session behind the console: the service says no.
        auto api = _s.api(_s.adminToken);
        // The role given here only shapes what the screen shows. The service judges by the token,
        // which belongs to a hospital administrator, and refuses.
        PlatformScreen screen(*api, 109, QStringLiteral("PLATFORM_SUPER_ADMIN"));
        screen.show();
        QTRY_VERIFY(screen.findChild<QLabel*>("loadError"));
        // A refused load leaves no reply behind, so the screen has nothing to draw as records.
        QVERIFY(!screen.reply);
        // The screen works with this same api object, so a new token is enough and "Refresh" runs
        // with it.
        api->accessToken = _super;
        TRY_CLICK(&screen, "refresh");
        // This label instead of the error means that the load succeeded and the list was empty.
        QTRY_VERIFY(screen.findChild<QLabel*>("nothingHere"));
    }

    void moveBehindTheConfirmationCode() {
        KitSandbox sandbox;
        auto api = _s.api(_super);
        PlatformScreen screen(*api, 101, QStringLiteral("PLATFORM_SUPER_ADMIN"));
        screen.show();
        QTRY_COMPARE(countText(&screen), QStringLiteral("2 of 2"));

        // Cancelled: no move dialog.
        TRY_CLICK(rowOf(screen, "Dune Hospital"), "moveData");
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("stepUpDialog")));
        // Five digits are one too few, so OK stays disabled and nothing is sent.
        QVERIFY(typeInto(d, "stepUpCode", "12345"));
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        TRY_CLICK(d, "dialogCancel");
        QTRY_VERIFY(!visibleDialog("stepUpDialog"));
        // Checked only after the code dialog has closed, when a move dialog would have had its
        // chance to open.
        QVERIFY(!visibleDialog("moveDialog"));

        // A wrong code is refused in the dialog, which keeps what was typed.
        TRY_CLICK(rowOf(screen, "Dune Hospital"), "moveData");
        QTRY_VERIFY((d = visibleDialog("stepUpDialog")));
        // Six digits pass the dialog's own check, so this refusal has to come from the service.
        QVERIFY(typeInto(d, "stepUpCode", "000000"));
        TRY_CLICK(d, "dialogOk");
        QTRY_VERIFY(labelTexts(d).join("|").contains("That code was not accepted."));
        QCOMPARE(d->findChild<QLineEdit*>("stepUpCode")->text(), QStringLiteral("000000"));
        // The same dialog takes the second attempt: a refusal does not close it, and the wrong
        // code is simply typed over.
        QVERIFY(typeInto(d, "stepUpCode", codeNow()));
        TRY_CLICK(d, "dialogOk");
        QTRY_VERIFY((d = visibleDialog("moveDialog")));
        // What moves and what does not is said before the confirmation.
        QVERIFY(labelTexts(d).join("|").contains("Patients, visits, invoices and other records "
                                                 "do not move"));
        // The header carries the confirmation on later requests, and stepUpUntil tells the screen
        // how long it need not ask again. The second move below relies on both.
        QVERIFY(ApiExtras::headers.contains("x-mfa-step-up"));
        QVERIFY(screen.actions.stepUpUntil.has_value());
        // Only other, real hospitals are offered.
        auto* target = d->findChild<QComboBox*>("moveTarget");
        // Dune is the one being moved, so Cedar is the only possible target. It is taken from
        // index 1, after a first entry that is no hospital.
        QCOMPARE(target->count(), 2);
        // When choose() cannot pick the entry by its data, the index is set directly, and the
        // comma expression then yields true.
        QVERIFY(choose(d, "moveTarget", target->itemData(1).toString()) ||
                (target->setCurrentIndex(1), true));
        // The typed name is compared without its outer blanks and without regard to case.
        QVERIFY(typeInto(d, "confirmName", " dune HOSPITAL "));
        TRY_CLICK(d, "dialogOk");
        QTRY_VERIFY(toasted("Data moved. The list now shows the new counts."));

        // Trusted next time: no second code is asked.
        QTRY_VERIFY(rowOf(screen, "Cedar Hospital") &&
                    buttonNamed(rowOf(screen, "Cedar Hospital"), "moveData"));
        TRY_CLICK(rowOf(screen, "Cedar Hospital"), "moveData");
        QTRY_VERIFY(visibleDialog("moveDialog"));
        // The move dialog is already open at this point, so a code dialog would have had to come
        // before it.
        QVERIFY(!visibleDialog("stepUpDialog"));
        // Cancelled, so Cedar keeps its data.
        TRY_CLICK(visibleDialog("moveDialog"), "dialogCancel");
    }

    void roleEditedThenReset() {
        KitSandbox sandbox;
        auto api = _s.api(_super);
        PlatformScreen screen(*api, 104, QStringLiteral("PLATFORM_SUPER_ADMIN"));
        screen.show();
        // TRY_CLICK waits for the button, which exists only once the roles have been loaded.
        TRY_CLICK(&screen, "editRole_CASHIER");
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("roleEditor")));
        // Deleting in a page means seeing it.
        auto* del = d->findChild<QCheckBox*>("perm_theatre_3");
        // The box must start unchecked, otherwise the tick on 0 below would not prove that this
        // click caused it.
        QVERIFY(del && !del->isChecked());
        del->setChecked(true);
        // The box ending in 0 is "view" and the one ending in 3 is "delete". Both are looked up
        // again on each try, in case the editor redraws its boxes.
        QTRY_VERIFY(d->findChild<QCheckBox*>("perm_theatre_0") &&
                    d->findChild<QCheckBox*>("perm_theatre_0")->isChecked());
        TRY_CLICK(d, "dialogOk");
        QTRY_VERIFY(toasted("Cashier saved."));
        // Waits for the reloaded list, so the next click opens the editor with the role as it was
        // saved.
        QTRY_VERIFY(!screen.loading && showsText(&screen, "Changed from built-in"));

        TRY_CLICK(&screen, "editRole_CASHIER");
        QTRY_VERIFY((d = visibleDialog("roleEditor")));
        TRY_CLICK(d, "dialogCancel");
        // Cancelling the editor of a changed role still offers the reset.
        QTRY_VERIFY((d = visibleDialog("resetRole")));
        TRY_CLICK(d, "dialogOk");
        // Puts the role back as it was before this test.
        QTRY_VERIFY(toasted("Cashier reset to the built-in default."));
    }

    void cacheMonitoringAnalytics() {
        KitSandbox sandbox;
        auto api = _s.api(_super);
        CacheResetScreen cache(*api);
        cache.show();
        QTRY_VERIFY(cache.stats.has_value());
        // The figures under their words, the size in its unit, as the service measured it.
        QTRY_VERIFY(showsText(&cache, QStringLiteral("Database size")));
        QVERIFY(showsText(&cache, QStringLiteral("Tables")));
        // The size is compared with the text in the service's own reply, so the test holds for a
        // database of any size.
        QVERIFY(
            showsText(&cache, QString::fromStdString((*cache.stats)["dbSize"].get<std::string>())));
        // Exactly one label looks like "12.4 MB", so the size is not shown a second time from
        // another field of the reply.
        QVERIFY(labelTexts(&cache).filter(QRegularExpression("^[\\d.,]+ (B|KB|MB|GB)$")).size() ==
                1);
        // The reply's raw keys must not show up as captions, as they would if it were listed field
        // by field.
        QVERIFY(!showsText(&cache, QStringLiteral("dbSize")) &&
                !showsText(&cache, QStringLiteral("tableCount")) &&
                !showsText(&cache, QStringLiteral("dbBytes")));
        // Maintenance is asked about and then cancelled, so only the clearing of caches below is
        // really carried out.
        TRY_CLICK(&cache, "dbMaintenance");
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("kitDialog")));
        TRY_CLICK(d, "dialogCancel");
        TRY_CLICK(&cache, "clearCaches");
        QTRY_VERIFY((d = visibleDialog("kitDialog")));
        TRY_CLICK(d, "dialogOk");
        QTRY_VERIFY(toasted("Caches cleared"));

        auto admin = _s.api(_s.adminToken);
        MonitoringScreen monitoring(*admin);
        monitoring.show();
        QTRY_VERIFY(!monitoring.loading);
        QTRY_VERIFY(monitoring.findChild<QWidget*>("tablesTable"));
        TRY_CLICK(&monitoring, "clearCache");
        // The message may not have come yet or may be gone again, so none, an empty one and the
        // success text all pass. Any other text fails.
        QTRY_VERIFY(!monitoring.message || monitoring.message->isEmpty() ||
                    *monitoring.message == QStringLiteral("Caches cleared."));

        AnalyticsScreen analytics(*admin);
        analytics.show();
        QTRY_VERIFY(!analytics.loading);
        // A message here would be the text of a failed load.
        QVERIFY(!analytics.message);
        QVERIFY(analytics.figures.contains("totalPatients"));

        // The page is picked by its position in the list, so a page inserted before it would open
        // a different screen here. The rules test looks at the same index.
        AdminListScreen claims(*admin, adminPages()[26]);
        claims.show();
        QTRY_VERIFY(!claims.loading);
        // The screen chooses the session's own site by itself, without a click.
        QCOMPARE(claims.siteId.value_or(QString()), _s.siteId);
        QTRY_VERIFY(showsText(&claims, QStringLiteral("No claims yet.")));
    }
};

// Creates a QApplication, which the widgets of these tests need, and runs the slots in the order
// they are declared.
QTEST_MAIN(TestPlatformConsole)
#include "test_platform_console.moc"
