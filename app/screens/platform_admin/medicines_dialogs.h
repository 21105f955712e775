#pragma once

#include "json.h"
#include "kit/network_kit.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
struct PlatformContext;

// The marketplace catalogue's medicine dialog (new and edit) and the catalogue import with
// its preview. Both send from the dialog's own button, so a refusal keeps what was typed.
namespace PlatformMore {

// The classifications offered, in order.
QStringList medicineClassifications();
// Whether "Save" may be pressed: a classification chosen, code and generic name not blank.
bool medicineSavable(const QString& code, const QString& genericName,
                     const QString& classification);
// The request body: the six fields trimmed and the classification. A blank brand is sent
// empty, so an edit can clear it.
Json medicineBody(const QString& code, const QString& genericName, const QString& brand,
                  const QString& strength, const QString& formulation, const QString& packSize,
                  const QString& classification);

// "<rows> rows: <created> new, <updated> updated, <rejected> with errors. Nothing is saved yet."
QString importSummary(const Json& reply);
// One line per listed error, at most the first 50: "Row <row> · <code>: <message>".
QStringList importErrorLines(const Json& reply);
// The preview's action label: "Save <accepted> valid row(s)".
QString importSaveLabel(const Json& reply);
int importAccepted(const Json& reply);

// "New medicine" without a record, "Edit medicine" with one; finishes when closed.
QCoro::Task<> medicineDialog(PlatformContext& ctx, std::optional<Json> medicine = std::nullopt);
// Picks a catalogue file, shows the service's dry run and saves it on request.
QCoro::Task<> importMedicines(PlatformContext& ctx);
// The import's body: the file as the one part named file, its name without double quotes.
MultipartBody importBody(const PickedDoc& file);
// Sends the file as multipart form data to the import, dry unless commit.
QCoro::Task<Json> _uploadCsv(DesktopApi& api, PickedDoc file, bool commit);

} // namespace PlatformMore
