// The marketplace catalogue's medicine dialog and the catalogue import with its preview. The
// dialogs send from their own button, so a refusal keeps what was typed; the import uses the
// kit's multipart body, whose boundary changes only when the file happens to hold it.
#include "screens/platform_admin/medicines_dialogs.h"
#include "kit/words.h"

#include "api/desktop_api.h"
#include "kit/common.h"
#include "platform/file_picker.h"
#include "screens/platform_admin/platform_context.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace PlatformMore {

namespace {
constexpr int kListedErrors = 50;

QString numberOr0(const Json& reply, std::string_view key) {
    const Json& v = jv(reply, key);
    return v.is_null() ? QStringLiteral("0") : s(v);
}

QLabel* plainLabel(const QString& text, const QString& style = {}) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    return l;
}
} // namespace

QStringList medicineClassifications() {
    return {QStringLiteral("OTC"), QStringLiteral("PHARMACY_ONLY"),
            QStringLiteral("PRESCRIPTION_ONLY"), QStringLiteral("CONTROLLED")};
}

bool medicineSavable(const QString& code, const QString& genericName,
                     const QString& classification) {
    return !classification.isEmpty() && !code.trimmed().isEmpty() &&
           !genericName.trimmed().isEmpty();
}

Json medicineBody(const QString& code, const QString& genericName, const QString& brand,
                  const QString& strength, const QString& formulation, const QString& packSize,
                  const QString& classification) {
    Json body = {{"medicineCode", code.trimmed().toStdString()},
                 {"genericName", genericName.trimmed().toStdString()},
                 {"brandName", brand.trimmed().toStdString()},
                 {"strength", strength.trimmed().toStdString()},
                 {"formulation", formulation.trimmed().toStdString()},
                 {"packSize", packSize.trimmed().toStdString()},
                 {"classification", classification.toStdString()}};
    return body;
}

QString importSummary(const Json& reply) {
    return numberOr0(reply, "rows") + QStringLiteral(" rows: ") + numberOr0(reply, "created") +
           QStringLiteral(" new, ") + numberOr0(reply, "updated") + QStringLiteral(" updated, ") +
           numberOr0(reply, "rejected") + QStringLiteral(" with errors. Nothing is saved yet.");
}

QStringList importErrorLines(const Json& reply) {
    QStringList out;
    const Json& errors = jv(reply, "errors");
    if (!errors.is_array())
        return out;
    for (const Json& e : errors) {
        if (out.size() >= kListedErrors)
            break;
        out << QStringLiteral("Row ") + s(jv(e, "row")) + QStringLiteral(" \u00B7 ") +
                   s(jv(e, "code")) + QStringLiteral(": ") + s(jv(e, "message"));
    }
    return out;
}

int importAccepted(const Json& reply) {
    const Json& v = jv(reply, "accepted");
    if (v.is_number())
        return v.get<int>();
    return s(v).toInt();
}

QString importSaveLabel(const Json& reply) {
    return QStringLiteral("Save ") + plural(importAccepted(reply), QStringLiteral("valid row"));
}

MultipartBody importBody(const PickedDoc& file) {
    MultipartBody body = NetKit::multipartBody({}, file);
    // The kit types an unknown file as an image; a catalogue goes as plain bytes. The head
    // precedes the file's bytes, so its first such line is the part's own.
    const QByteArray kitType = "Content-Type: image/jpeg\r\n\r\n";
    const qsizetype at = body.bytes.indexOf(kitType);
    if (at >= 0)
        body.bytes.replace(at, kitType.size(), "Content-Type: application/octet-stream\r\n\r\n");
    return body;
}

QCoro::Task<Json> _uploadCsv(DesktopApi& api, PickedDoc file, bool commit) {
    const MultipartBody body = importBody(file);
    ApiQuery query{
        {QStringLiteral("commit"), commit ? QStringLiteral("true") : QStringLiteral("false")}};
    co_return co_await api.sendRaw(QStringLiteral("/api/network/pharmacy/medicines/import"),
                                   body.bytes, QString::fromLatin1(body.contentType()),
                                   std::move(query));
}

namespace {
struct MedicineForm {
    TextController code, generic, brand, strength, formulation, packSize;
    QString classification;
};
} // namespace

QCoro::Task<> medicineDialog(PlatformContext& ctx, std::optional<Json> medicine) {
    QPointer<QWidget> screen(ctx.screen);
    auto form = std::make_shared<MedicineForm>();
    if (medicine) {
        form->code.setText(s(jv(*medicine, "medicineCode")));
        form->generic.setText(s(jv(*medicine, "genericName")));
        form->brand.setText(s(jv(*medicine, "brandName")));
        form->strength.setText(s(jv(*medicine, "strength")));
        form->formulation.setText(s(jv(*medicine, "formulation")));
        form->packSize.setText(s(jv(*medicine, "packSize")));
        form->classification = s(jv(*medicine, "classification"));
    }
    DialogBuilder content = [form](std::function<void()> rebuild) {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        const QList<std::tuple<QString, TextController*, QString>> fields = {
            {QStringLiteral("Code"), &form->code, QStringLiteral("medicineCode")},
            {QStringLiteral("Generic name"), &form->generic, QStringLiteral("genericName")},
            {QStringLiteral("Brand (optional)"), &form->brand, QStringLiteral("brandName")},
            {QStringLiteral("Strength"), &form->strength, QStringLiteral("strength")},
            {QStringLiteral("Formulation"), &form->formulation, QStringLiteral("formulation")},
            {QStringLiteral("Pack size"), &form->packSize, QStringLiteral("packSize")}};
        for (const auto& [label, controller, name] : fields) {
            QWidget* f = field(label, *controller, {.set = rebuild});
            if (auto* edit = f->findChild<QLineEdit*>())
                edit->setObjectName(name);
            column->addWidget(f);
        }
        column->addWidget(WebKit::lbl(QStringLiteral("Classification (required, never guessed)")));
        Options options{{QString(), QStringLiteral("Choose\u2026")}};
        for (const QString& c : medicineClassifications())
            options.append({c, friendlyText(Json(c.toStdString()))});
        auto* dd = WebKit::dd(form->classification, options, [form, rebuild](QString value) {
            form->classification = value;
            rebuild();
        });
        dd->setObjectName(QStringLiteral("classification"));
        column->addWidget(dd);
        return box;
    };
    DialogOptions options;
    options.name = QStringLiteral("medicineDialog");
    options.enabled = [form] {
        return medicineSavable(form->code.text(), form->generic.text(), form->classification);
    };
    WebKit* kit = &ctx.kit;
    const QString to = medicine ? QStringLiteral("/api/network/pharmacy/medicines/") +
                                      pathSegment(s(jv(*medicine, "id")))
                                : QStringLiteral("/api/network/pharmacy/medicines");
    const QString method = medicine ? QStringLiteral("PATCH") : QStringLiteral("POST");
    Action send = [kit, form, to, method]() -> QCoro::Task<> {
        const Json body = medicineBody(form->code.text(), form->generic.text(), form->brand.text(),
                                       form->strength.text(), form->formulation.text(),
                                       form->packSize.text(), form->classification);
        co_await kit->call(method, to, body);
    };
    const QString title =
        medicine ? QStringLiteral("Edit medicine") : QStringLiteral("New medicine");
    const bool done = co_await ctx.kit.dialog(title, std::move(content), QStringLiteral("Save"),
                                              std::move(send), options);
    if (done && screen) {
        ctx.kit.toast(QStringLiteral("Medicine saved."));
        if (ctx.refresh)
            ctx.refresh();
    }
}

QCoro::Task<> importMedicines(PlatformContext& ctx) {
    QPointer<QWidget> screen(ctx.screen);
    const auto chosen = FilePicker::instance().openFile(
        ctx.screen, QStringLiteral("Choose a catalogue file (spreadsheet or CSV)"),
        {QStringLiteral("csv"), QStringLiteral("xlsx"), QStringLiteral("xls")});
    if (!chosen || chosen->isEmpty())
        co_return;
    PickedDoc file;
    file.name = QFileInfo(*chosen).fileName();
    QFile f(*chosen);
    if (!f.open(QIODevice::ReadOnly)) {
        ctx.kit.toast(QStringLiteral("Could not read that file."));
        co_return;
    }
    file.bytes = f.readAll();
    DesktopApi* api = &ctx.api;
    Json preview;
    try {
        preview = co_await _uploadCsv(*api, file, false);
    } catch (...) {
        if (screen)
            ctx.kit.toast(NetKit::err(std::current_exception()));
        co_return;
    }
    if (!screen)
        co_return;
    DialogBuilder content = [preview](std::function<void()>) {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto* summary = plainLabel(importSummary(preview), QStringLiteral("font-weight:600;"));
        summary->setObjectName(QStringLiteral("importSummary"));
        column->addWidget(summary);
        column->addWidget(plainLabel(
            QStringLiteral("Columns: medicine_code, generic_name, brand_name, strength, "
                           "formulation, pack_size, classification. A missing or unknown "
                           "classification rejects the row."),
            QStringLiteral("color:#6B7280;font-size:12px;")));
        for (const QString& line : importErrorLines(preview)) {
            auto* l = plainLabel(line, QStringLiteral("color:#DC2626;"));
            l->setObjectName(QStringLiteral("importError"));
            column->addWidget(l);
        }
        return box;
    };
    Action save = [api, file]() -> QCoro::Task<> { co_await _uploadCsv(*api, file, true); };
    DialogOptions options;
    options.name = QStringLiteral("importPreview");
    options.width = 560;
    const int accepted = importAccepted(preview);
    options.enabled = [accepted] { return accepted > 0; };
    const bool done =
        co_await ctx.kit.dialog(QStringLiteral("Import preview: ") + file.name, std::move(content),
                                importSaveLabel(preview), std::move(save), options);
    if (done && screen) {
        ctx.kit.toast(QStringLiteral("Catalogue import saved."));
        if (ctx.refresh)
            ctx.refresh();
    }
}

namespace {
QPushButton* named(QPushButton* b, const QString& name) {
    b->setObjectName(name);
    return b;
}
PlatformSectionHooks medicineHeader() {
    PlatformSectionHooks h;
    h.headerButtons = [](PlatformContext& ctx) {
        QList<QWidget*> out;
        if (ctx.tab != QStringLiteral("Medicines"))
            return out;
        PlatformContext* c = &ctx;
        out << named(WebKit::btn(QStringLiteral("New medicine"), [c] { medicineDialog(*c); },
                                 {.primary = true}),
                     QStringLiteral("newMedicine"));
        out << named(WebKit::btn(QStringLiteral("Import catalogue"), [c] { importMedicines(*c); }),
                     QStringLiteral("importCatalogue"));
        return out;
    };
    return h;
}
const PlatformSectionRegistrar header(110, medicineHeader());
} // namespace

} // namespace PlatformMore
