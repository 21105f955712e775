// The clinic's letterhead on the printed invoice and receipt, against the real service: given
// in the site form, printed from the invoice workspace and from the patient profile, and read
// back from the PDF the printing layer writes.
#include "api/desktop_api.h"
#include "billing_session.h"
#include "pdf_text.h"
#include "platform/file_picker.h"
#include "platform/printing.h"
#include "screens/billing/invoice_workspace.h"
#include "screens/patients/patients_screen.h"
#include "screens/staff/sites_screen.h"
#include "service_session.h"

#include <QAction>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {
// The test types these three values into the site form, compares them with the stored site and
// looks for them in the PDF text, so a change here carries through each step.
const QString kAddress = QStringLiteral("Plot 4, Bunagana Rd");
const QString kPhone = QStringLiteral("+256 700 111 222");
const QString kWebsite = QStringLiteral("https://kisoro.example");

// Gives what the program wrote to standard output. A program that cannot start, or that runs
// longer than 20 seconds, gives an empty string. The exit code is not looked at.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(20000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// What the page prints: the PDF's text with its spacing made single, and how many pictures
// the PDF holds.
struct Printed {
    QString text;
    // -1 stands for a page that was not turned into a PDF. Since 0 is a valid count for a page
    // without a logo, a failed conversion cannot pass the check for no pictures.
    int images = -1;
};
// Writes the page through a Printing object of its own, because the installed instance in these
// tests only captures pages. The name must differ for each page of a run, as the PDFs share one
// folder.
Printed printed(const QString& html, const QString& folder, const QString& name) {
    const QString pdf = folder + QLatin1Char('/') + name + QStringLiteral(".pdf");
    Printing real;
    // A result that tests true means the PDF was not written. The caller then gets an empty text
    // and -1 pictures, and its checks fail on those.
    if (real.htmlToPdf(html, pdf))
        return {};
    Printed out;
    out.text = pdfText(pdf);
    // pdfimages -list: two heading lines, then one line per picture.
    const QStringList lines = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf})
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Three lines mean one picture: 3 - 2 = 1. Output with no lines would give -2, so the count is
    // held at 0 or more.
    out.images = int(qMax<qsizetype>(0, lines.size() - 2));
    return out;
}

// Triggers a site's menu entry by its exact text without opening the menu. A null row, a row
// without the button and an unknown entry all give false, so callers can pass the result of
// findChild straight in and check once.
bool act(QWidget* siteRow, const QString& entry) {
    auto* menuButton =
        siteRow ? siteRow->findChild<QToolButton*>(QStringLiteral("siteMenu")) : nullptr;
    if (!menuButton)
        return false;
    for (QAction* a : menuButton->menu()->actions())
        if (a->text() == entry) {
            // Returning straight after the trigger keeps the loop away from the other actions,
            // which the handler may have changed.
            a->trigger();
            return true;
        }
    return false;
}

// Finds the visible label with the patient's name and climbs its parents to the row widget, which
// is what takes the click. Gives null while the search has not yet shown the patient, so the
// caller can poll it.
QWidget* patientRow(QWidget* screen, const QString& name) {
    for (auto* l : screen->findChildren<QLabel*>(QStringLiteral("patientName"))) {
        if (l->text() != name || l->isHidden())
            continue;
        QWidget* w = l;
        while (w && !w->objectName().startsWith(QStringLiteral("patientRow")))
            w = w->parentWidget();
        return w;
    }
    return nullptr;
}
} // namespace

// Qt Test runs the slots in the order they are declared, and these depend on it: the site form
// test saves the name, address and logo that the two letterhead printing tests then look for. The
// service, the sites and the captured pages are shared by the whole run.
class TestBillingLetterhead : public QObject, public BillingSession {
    Q_OBJECT

    QTemporaryDir _files;
    // Not owned: the printing layer holds the object from initTestCase on. The pointer is good
    // only while that instance stays installed.
    CapturingPrinting* _capture = nullptr;
    QString _bare;      // a site with a name only
    QString _bareStaff; // an administrator working at it

    // The letterhead of the clinic's site, as its site form saves it.
    void checkCarried(const Printed& p, const QString& siteName) {
        // The page prints the site's name in capitals, so the name is raised before the search. A
        // failed check returns from this helper only, and the calling test goes on to its next
        // line.
        QVERIFY2(p.text.contains(siteName.toUpper()), qPrintable(p.text));
        for (const QString& line :
             {kAddress, QStringLiteral("Tel: ") + kPhone, QStringLiteral("Website: ") + kWebsite})
            QVERIFY2(p.text.contains(line), qPrintable(line + QStringLiteral(" in ") + p.text));
        QCOMPARE(p.images, 1);
    }
    // Looks for the labels as well as the values: a "Tel:" with nothing after it would also be
    // wrong. "Bunagana" and "KISORO" show that the other site's letterhead has not slipped onto
    // this page.
    void checkNameAlone(const Printed& p) {
        QVERIFY2(p.text.contains(QStringLiteral("BARE CLINIC")), qPrintable(p.text));
        for (const char* absent : {"Tel:", "Website:", "Email:", "Bunagana", "KISORO"})
            QVERIFY2(!p.text.contains(QLatin1String(absent)), absent);
        QCOMPARE(p.images, 0);
    }

    // Bills the patient from the profile and gives the receipt the print dialog was given.
    QString billFromProfile(DesktopApi& api, const char* first) {
        const Json p =
            _s.request("POST", "/api/patients", {{"firstName", first}, {"lastName", "Kato"}});
        PatientsScreen screen(api, QStringLiteral("RECEPTION"));
        screen.show();
        typeInto(&screen, QStringLiteral("patientSearch"), QLatin1String(first));
        const QString name = QLatin1String(first) + QStringLiteral(" Kato");
        QWidget* row = nullptr;
        // On failure the QTRY macros do a plain return, which does not compile in a function that
        // returns a QString. The lambda takes that return, so the row has to be tested again below
        // it.
        [&] { QTRY_VERIFY((row = patientRow(&screen, name))); }();
        if (!row)
            return {};
        QTest::mouseClick(row, Qt::LeftButton);
        QDialog* dlg = nullptr;
        [&] {
            TRY_CLICK(&screen, QStringLiteral("billAndReceipt"));
            QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
            typeInto(dlg, QStringLiteral("billAmount"), QStringLiteral("5000"));
            // The captured list grows over the whole run, so the check is for one page more than
            // before this bill and not for a fixed number.
            const auto before = _capture->printed.size();
            TRY_CLICK(dlg, QStringLiteral("dialogOk"));
            QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Payment recorded.")));
            QCOMPARE(_capture->printed.size(), before + 1);
        }();
        // If a check in the lambda failed, this may be an earlier page or nothing at all. The test
        // is already marked as failed by then.
        return _capture->printed.isEmpty() ? QString() : _capture->printed.last();
    }

    // Prints the invoice and its receipt from the workspace through the print dialog; their
    // pages.
    QStringList printFromWorkspace(const QString& invoiceId, const QString& token) {
        // Declared before the dialog so that it outlives it. Its opener records what the screens
        // ask to open, which is checked after printing.
        KitSandbox sandbox;
        auto api = _s.api(token);
        InvoiceWorkspaceDialog ws(*api, invoiceId, QStringLiteral("CASHIER"));
        ws.show();
        QStringList pages;
        [&] {
            // The letterhead is loaded after the dialog opens. Printing before it has arrived
            // would test a page made without it. A site with a name only must still end up with a
            // value here.
            QTRY_VERIFY(ws._letterhead.has_value());
            const auto before = _capture->printed.size();
            TRY_CLICK(&ws, "printInvoice");
            TRY_CLICK(&ws, "printReceipt");
            QCOMPARE(_capture->printed.size(), before + 2);
            QVERIFY(sandbox.opener->opened.isEmpty()); // no browser
            // Keeps just the two new pages, invoice first and receipt second. After a failed check
            // the list is empty, so callers compare its size before they index it.
            pages = _capture->printed.mid(before);
        }();
        return pages;
    }

    // Builds the chain patient, visit, invoice, item, payment, each step using the id from an
    // earlier one. The site is set on the visit. The payment covers only part: 20,000 billed less
    // 5,000 paid leaves 15,000 due.
    QString paidInvoiceAt(const char* first, const QString& site) {
        const Json p =
            _s.request("POST", "/api/patients", {{"firstName", first}, {"lastName", "Kato"}});
        const Json v = _s.request(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", site.toStdString()}});
        const Json inv = _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        _s.request("POST", "/api/invoices/" + sid(inv) + "/items",
                   {{"description", "Consultation"}, {"unitPrice", 20000}});
        _s.request("POST", "/api/invoices/" + sid(inv) + "/payments",
                   {{"amount", 5000}, {"method", "CASH"}});
        return sid(inv);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _cashier = _s.signIn("CASHIER");
        QVERIFY2(!_cashier.isEmpty(), qPrintable(_s.error()));
        const Json bare =
            _s.request("POST", "/api/sites",
                       {{"name", "Bare Clinic"}, {"code", "BARE"}, {"siteType", "MAIN_HOSPITAL"}});
        _bare = sid(bare);
        // This user belongs to the bare site, so that a bill made from the profile there carries
        // that site's name.
        _bareStaff = _s.signIn("ORG_ADMIN", QStringLiteral("bare.admin@clinic.test"), _bare);
        QVERIFY2(!_bareStaff.isEmpty(), qPrintable(_s.error()));
        auto capture = std::make_unique<CapturingPrinting>();
        // The raw pointer is taken before the move, since the unique_ptr is empty afterwards.
        _capture = capture.get();
        Printing::setInstance(std::move(capture));
        Toaster::setDuration(30);
    }

    // The site form keeps the letterhead and the logo; a website that is no web address is
    // refused with the service's sentence and nothing is changed.
    void theSiteFormKeepsTheLetterhead() {
        // The code fixes the row's object name, mainSite_MAIN, which is looked up below. The name
        // is the one the printed pages are searched for.
        _s.request("PATCH", QStringLiteral("/api/sites/") + _s.siteId,
                   {{"code", "MAIN"}, {"name", "Kisoro Health Centre"}});
        // The sides are 4 to 1. The sizes expected in the workspace test are worked out from this,
        // so both must change together.
        QImage picture(400, 100, QImage::Format_RGB32);
        picture.fill(QColor(0x1D, 0x4E, 0xD8));
        const QString logo = _files.filePath(QStringLiteral("logo.png"));
        QVERIFY(picture.save(logo, "PNG"));

        auto api = _s.api(_s.adminToken);
        SitesScreen screen(*api);
        screen.show();
        QTRY_VERIFY(!screen.loading);
        // Fills the whole form each time it is called, first with a website that is refused and
        // then with a good one. A failed check inside leaves the lambda only.
        auto fill = [&](const QString& website) {
            QVERIFY(act(screen.findChild<QWidget*>(QStringLiteral("mainSite_MAIN")),
                        QStringLiteral("Edit Details")));
            QDialog* d = nullptr;
            QTRY_VERIFY((d = visibleDialog(QStringLiteral("siteDialog"))));
            QVERIFY(typeInto(d, QStringLiteral("siteAddressInput"), kAddress));
            QVERIFY(typeInto(d, QStringLiteral("sitePhoneInput"), kPhone));
            QVERIFY(typeInto(d, QStringLiteral("siteWebsiteInput"), website));
            // The answer has to be set before the click, because the picker is asked during it and
            // no real file dialog may appear.
            FilePicker::instance().setNextAnswer(logo);
            QVERIFY(clickNamed(d, QStringLiteral("siteLogoChoose")));
            QCOMPARE(d->findChild<QLabel*>(QStringLiteral("siteLogoFile"))->text(),
                     QStringLiteral("logo.png"));
            QVERIFY(clickNamed(d, QStringLiteral("dialogOk")));
        };
        fill(QStringLiteral("kisoro.example"));
        QTRY_COMPARE(screen.error.value_or(QString()),
                     QStringLiteral("The website must be an http:// or https:// address, such "
                                    "as https://clinic.example."));
        Json stored = _s.request("GET", QStringLiteral("/api/sites/") + _s.siteId);
        // The address and the logo were fine in themselves. Neither may be stored when the website
        // is refused, or the site would be left half changed.
        QVERIFY(!stored.contains("address") && !stored.contains("logoFileId"));

        fill(kWebsite);
        QTRY_VERIFY(!screen.error);
        QTRY_VERIFY(
            _s.request("GET", QStringLiteral("/api/sites/") + _s.siteId).contains("logoFileId"));
        stored = _s.request("GET", QStringLiteral("/api/sites/") + _s.siteId);
        QCOMPARE(stored["address"], Json(kAddress.toStdString()));
        QCOMPARE(stored["phone"], Json(kPhone.toStdString()));
        QCOMPARE(stored["website"], Json(kWebsite.toStdString()));
        // The email field was not touched. It is stored as an empty string and not left out.
        QCOMPARE(stored["email"], Json(""));

        // The form opens again on what was saved.
        QVERIFY(act(screen.findChild<QWidget*>(QStringLiteral("mainSite_MAIN")),
                    QStringLiteral("Edit Details")));
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog(QStringLiteral("siteDialog"))));
        QCOMPARE(d->findChild<QLineEdit*>(QStringLiteral("siteAddressInput"))->text(), kAddress);
        QCOMPARE(d->findChild<QLabel*>(QStringLiteral("siteLogoFile"))->text(),
                 QStringLiteral("A logo is on file."));
        QVERIFY(clickNamed(d, QStringLiteral("dialogCancel")));
    }

    void theWorkspacePrintsTheLetterhead() {
        const QStringList pages = printFromWorkspace(paidInvoiceAt("Amina", _s.siteId), _cashier);
        QCOMPARE(pages.size(), 2);
        // The logo travels inside the page, not as an address to fetch.
        for (const QString& page : pages) {
            QVERIFY(page.contains(QStringLiteral("src=\"data:image/png;base64,")));
            QVERIFY(!page.contains(QStringLiteral("src=\"http")));
        }
        // The 400 by 100 logo is fitted into each page's box, as the browser fits it.
        QVERIFY(pages[0].contains(QStringLiteral("width=\"300\" height=\"75\"")));
        // The height follows the width at 4 to 1: 300 x 100 / 400 = 75 on the invoice and 320 x
        // 100 / 400 = 80 on the receipt.
        QVERIFY(pages[1].contains(QStringLiteral("width=\"320\" height=\"80\"")));
        checkCarried(printed(pages[0], _files.path(), QStringLiteral("ws-invoice")),
                     QStringLiteral("Kisoro Health Centre"));
        const Printed receipt = printed(pages[1], _files.path(), QStringLiteral("ws-receipt"));
        checkCarried(receipt, QStringLiteral("Kisoro Health Centre"));
        // The receipt thanks the clinic, not its site, and carries the amounts: 20,000
        // billed, 5,000 received, 15,000 left.
        const QString clinic = QString::fromStdString(
            _s.request("GET", "/api/desktop/status").value("clinic", std::string()));
        // With an empty name the sentence searched for below would name no clinic and prove
        // little.
        QVERIFY(!clinic.isEmpty());
        QVERIFY2(receipt.text.contains("Thank you for choosing " + clinic.toUpper() + " ***"),
                 qPrintable(receipt.text));
        QVERIFY(!receipt.text.contains("choosing KISORO"));
        for (const char* amount : {"UGX 15,000", "Invoice total UGX 20,000",
                                   "Previously received UGX 5,000", "FIFTEEN THOUSAND"})
            QVERIFY2(receipt.text.contains(QLatin1String(amount)), amount);
    }

    void theProfilePrintsTheLetterhead() {
        // billFromProfile names no site. The profile tests differ in whose token the api carries,
        // so the letterhead has to follow the signed-in user's site.
        auto api = _s.api(_s.adminToken);
        const QString receipt = billFromProfile(*api, "Brenda");
        QVERIFY(receipt.contains(QStringLiteral("Consultation")));
        QVERIFY(receipt.contains(QStringLiteral("RCT-")));
        checkCarried(printed(receipt, _files.path(), QStringLiteral("profile-receipt")),
                     QStringLiteral("Kisoro Health Centre"));
    }

    void aSiteWithoutALetterheadPrintsItsNameAlone() {
        // The same cashier printed the full letterhead for the main site. Here the page must
        // follow the site of the invoice's visit and not the person printing.
        const QStringList pages = printFromWorkspace(paidInvoiceAt("Carol", _bare), _cashier);
        QCOMPARE(pages.size(), 2);
        checkNameAlone(printed(pages[0], _files.path(), QStringLiteral("bare-invoice")));
        checkNameAlone(printed(pages[1], _files.path(), QStringLiteral("bare-receipt")));
        auto api = _s.api(_bareStaff);
        const QString receipt = billFromProfile(*api, "Dora");
        checkNameAlone(printed(receipt, _files.path(), QStringLiteral("bare-profile")));
    }
};

QTEST_MAIN(TestBillingLetterhead)
#include "test_billing_letterhead.moc"
