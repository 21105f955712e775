#pragma once

#include "api/desktop_api.h"
#include "http_stub.h"
#include "kit/network_kit.h"
#include "platform/downloads.h"
#include "platform/opener.h"

#include <QAbstractButton>
#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

// A bare screen that takes in the kit, for driving the kit's operations offscreen.
class KitHost : public QWidget, public NetKit {
public:
    explicit KitHost(int port, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return *api; }
    std::unique_ptr<DesktopApi> api;
};

// Points Downloads, the temporary folder and the opener at test folders and a recorder;
// puts the real layers back when destroyed. Toasts last 300 ms unless told otherwise.
class KitSandbox {
public:
    explicit KitSandbox(int toastMs = 300);
    ~KitSandbox();
    QString downloads() const { return _downloads.path(); }
    QString temp() const { return _temp.path(); }
    RecordingOpener* opener = nullptr;

private:
    QTemporaryDir _downloads;
    QTemporaryDir _temp;
};

// The visible top-level dialog with that object name, or null.
QDialog* visibleDialog(const QString& objectName);
// The text of the toast shown over the widget's window now; empty when none shows.
QString toastShown(QWidget* anyWidgetInWindow);
// A button of the widget by object name, or null.
QPushButton* buttonNamed(QWidget* root, const QString& objectName);
// The first button whose text is exactly text, or null.
QPushButton* buttonText(QWidget* root, const QString& text);
// Every label's text under root, in creation order.
QStringList labelTexts(QWidget* root);
// Clicks the widget as the user would (press and release in its middle).
void clickOn(QWidget* widget);

// Every shown kit table under root whose rows set a cell beside its heading: a cell of the
// first row (every row with allRows) that does not start at its heading's left edge or runs
// past the next heading. One line a fault, naming the table, the row, the column and the edges.
QStringList tableEdgeFaults(QWidget* root, bool allRows = false);

// The first piece of the text that shows a code or a raw number where words belong: an
// upper-case word with an underscore ("LAB_REQUESTED"), a role code in brackets ("(DOCTOR)"),
// an amount after "UGX" ungrouped ("UGX 40000") or with a lone decimal ("UGX 500.0"), a size
// in bytes ("717218 bytes"); empty when none. Short codes (OPD, ICU), a patient's code
// (P-000123) and e-mail addresses are words here.
QString codeInText(const QString& text);
// The shown texts under root that show a code, each once: labels, buttons, drop-down items,
// the kit's list rows and cells and other item views' cells.
QStringList codesShown(QWidget* root);

// The shown texts under root that do not fit their box, each once: a table heading (the kit's
// tables, painted lists and item views' header sections) or a label whose one line is wider
// than the label, whose wrapped lines are taller than it, or that was shortened with "…",
// and an empty field's hint wider than the field. Each as 'heading "<text>"', 'label "<text>"'
// or 'hint "<text>"', with the object name of the nearest named widget.
QStringList cutTexts(QWidget* root);

// The text the style draws on a button: "&&" shows one "&"; a lone "&" marks a mnemonic and
// is not drawn.
QString drawnText(const QAbstractButton* button);
// Whether the icon draws visible pixels at 18 px.
bool drawsIcon(const QIcon& icon);

// A task without a result as one that gives true, so syncWait can run it.
QCoro::Task<bool> finished(QCoro::Task<> task);
