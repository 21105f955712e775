#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class DesktopApi;
class QWidget;

// What a console section's view is handed: the session, where it stands in the console, the
// console's kit (toasts, run, dialogs) and a way to reload the shown tab after a change.
// The context lives as long as the console; views keep a reference.
struct PlatformContext {
    DesktopApi& api;
    WebKit& kit;
    // The console widget: dialogs open over it, and a QPointer to it tells that it is still shown.
    QWidget* screen = nullptr;
    int section = 0;
    // The signed-in role code; empty when the token has none.
    QString role;
    // The chosen tab's label; empty while the section has no tabs.
    QString tab;
    // The last successful load's reply (an empty object before one).
    Json reply = Json::object();
    // Loads the chosen tab again, keeping tab and filter; call after a change succeeded.
    std::function<void()> refresh;

    bool isSuperAdmin() const { return role == QStringLiteral("PLATFORM_SUPER_ADMIN"); }
};

// Extras that a section adds to the console frame. Every entry is optional; an absent one
// adds nothing. The frame asks them on every build, so they read ctx.tab and ctx.reply.
struct PlatformSectionHooks {
    // Header buttons, placed in order ahead of "Refresh".
    std::function<QList<QWidget*>(PlatformContext& ctx)> headerButtons;
    // The action cell of one record, or nullptr to leave it empty.
    std::function<QWidget*(PlatformContext& ctx, const Json& row)> rowActions;
    // Whether the shown tab's table gets an action column.
    std::function<bool(const PlatformContext& ctx)> hasRowActions;
    // A whole body for the tab in place of the table and tiles, or nullptr for the frame's own.
    std::function<QWidget*(PlatformContext& ctx)> body;
};

// The sections' extras by section number. A section's files register theirs once, from a
// static PlatformSectionRegistrar in their own source file (the app is one shared library,
// so every registrar runs before the first console opens).
class PlatformSections {
public:
    static void add(int section, PlatformSectionHooks hooks);
    // All extras of a section in registration order; empty when none registered.
    static const QList<PlatformSectionHooks>& of(int section);
};

struct PlatformSectionRegistrar {
    PlatformSectionRegistrar(int section, PlatformSectionHooks hooks) {
        PlatformSections::add(section, std::move(hooks));
    }
};

// The small utilities the console's dialogs share.
namespace PlatformMore {
// Empty for null, else the value's text form (3 gives "3").
QString s(const Json& value);
// s() with "_" as blanks, lower case, first letter upper: PHARMACY_ONLY "Pharmacy only".
QString friendlyText(const Json& value);
// A list's object elements; for an object the object elements of the first of
// data, items, rows, results that holds a list; else empty.
JsonList rowsOf(const Json& reply);

struct FieldOptions {
    int lines = 1;
    bool number = false;
    // The enclosing dialog's rebuild, called on every change of the text when given.
    std::function<void()> set{};
};
// A field label over the kit's text field on the controller.
QWidget* field(const QString& label, TextController& controller, FieldOptions options = {});

// Builds a workbench's content; given the function that rebuilds it.
using WorkbenchBuilder = std::function<QWidget*(std::function<void()> rebuild)>;
// A modal dialog with an 18-point title, a content area `width` wide and 560 high that
// scrolls, rebuilt on request, and one "Close" button. Finishes when closed.
QCoro::Task<> workbench(QWidget* over, QString title, WorkbenchBuilder builder, double width = 720);
} // namespace PlatformMore
