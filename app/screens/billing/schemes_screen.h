#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QDialog>
#include <QSet>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class DesktopApi;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace schemes_ui {
// The text of the first key whose value's text is not empty; none when no key has one.
std::optional<QString> firstText(const Json& record, std::initializer_list<const char*> keys);
// The scheme's site; empty for an organisation-wide scheme.
QString siteOf(const Json& scheme);
// "Select Scheme" over a button naming the selected scheme, or "Choose a scheme...".
QWidget* schemeSelector(const JsonList& schemes, const QString& selectedId,
                        std::function<void()> onPress);
// The scheme chosen in the pick dialog, or none when it was cancelled.
QCoro::Task<std::optional<QString>> pickScheme(QWidget* parent, JsonList schemes);
} // namespace schemes_ui

// The scheme registry: schemes per site, their form, switching and the credit account.
class SchemesTab : public QWidget, public WebKit {
    Q_OBJECT
public:
    SchemesTab(DesktopApi& api, JsonList sites, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    JsonList sites;
    JsonList schemes;
    bool loading = true;
    QString siteFilter = QStringLiteral("__all__");

    void setSites(JsonList list);
    QCoro::Task<> _load();
    QCoro::Task<> _form(std::optional<Json> scheme);
    QCoro::Task<> _credit(QString schemeId);
    QCoro::Task<> _toggle(Json scheme);
    JsonList _filtered() const;
    void rebuild();

private:
    QVBoxLayout* _region = nullptr;
    quint64 _ticket = 0;
};

// A tab over one scheme chosen with the scheme selector: the schemes to choose from, the
// chosen one and a loading flag over the rows of it.
class SchemeChooserTab : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit SchemeChooserTab(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    JsonList schemes;
    QString selected;
    bool loading = false;

    QCoro::Task<> _loadSchemes();
    QCoro::Task<> _pick();
    virtual void rebuild() = 0;

protected:
    // Loads the chosen scheme's rows.
    virtual void _loadSelected() = 0;
    // The rows of path into the list (and the reply's total of them all into total, when
    // given); a failure keeps the list; only the latest load counts.
    QCoro::Task<> _loadRows(QString path, JsonList* into, qint64* total = nullptr);
    QVBoxLayout* _region = nullptr;

private:
    quint64 _ticket = 0;
};

// The patients enrolled in one scheme.
class MembershipsTab : public SchemeChooserTab {
    Q_OBJECT
public:
    explicit MembershipsTab(DesktopApi& api, QWidget* parent = nullptr);

    JsonList members;

    QCoro::Task<> _loadMembers();
    QCoro::Task<> _status(Json membership, QString status);
    QCoro::Task<> _assign();
    void rebuild() override;

protected:
    void _loadSelected() override { _loadMembers(); }
};

// The claims raised against one scheme and the wizard that batches unclaimed portions.
class ClaimsTab : public SchemeChooserTab {
    Q_OBJECT
public:
    explicit ClaimsTab(DesktopApi& api, QWidget* parent = nullptr);

    JsonList claims; // the page shown
    qint64 claimsTotal = 0;
    int claimsPage = 1;
    static constexpr int claimsPageSize = 50;
    std::optional<QString> openClaim;

    QCoro::Task<> _loadClaims();
    QCoro::Task<> _status(QString claimId, QString status);
    void _wizard();
    void rebuild() override;

protected:
    void _loadSelected() override {
        claimsPage = 1;
        _loadClaims();
    }
};

// The claim wizard: the scheme's unclaimed invoices, chosen and batched into one claim.
class ClaimWizard : public QDialog, public WebKit {
    Q_OBJECT
public:
    ClaimWizard(DesktopApi& api, QString schemeId, QString schemeName, QWidget* parent);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    QString schemeId;
    JsonList invoices;
    bool loading = true;
    bool creating = false;
    QStringList chosen; // in the order they were ticked

    double claimTotal() const;
    QCoro::Task<> _load();
    QCoro::Task<> _create();
    void redraw();
    std::function<void()> onCreated;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _toggle(const QString& id);
    QVBoxLayout* _content = nullptr;
    QPushButton* _createButton = nullptr;
};

// Page 25: schemes, their memberships and their claims.
class SchemesScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit SchemesScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    int tab = 0;
    JsonList sites;

    QCoro::Task<> _loadSites();
    void select(int index);

private:
    QVBoxLayout* _tabsSlot = nullptr;
    QVBoxLayout* _tabSlot = nullptr;
    QWidget* _current = nullptr;
};
