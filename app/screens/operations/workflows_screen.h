#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QHash>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Page 35: workflow definitions (stages and the transitions between them), the running
// instances and the approvals that wait.
class WorkflowsScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit WorkflowsScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> error;
    int tab = 0;
    JsonList workflows;
    bool loading = true;
    std::optional<QString> selectedId;
    JsonList instances;
    JsonList approvals;
    bool approvalsLoaded = false;
    // One notes input per approval shown, kept for the life of the page.
    QHash<QString, TextController*> notes;

    QCoro::Task<> _loadWf();
    QCoro::Task<> _loadInst();
    QCoro::Task<> _loadAppr();
    std::optional<Json> _cur() const;
    void _tab(int index);
    void rebuild();

    QCoro::Task<> _newWf();
    QCoro::Task<> _rename(Json workflow);
    QCoro::Task<> _deleteWf(Json workflow);
    QCoro::Task<> _toggle();
    QCoro::Task<> _stage(std::optional<Json> stage);
    QCoro::Task<> _deleteStage(Json stage);
    QCoro::Task<> _trans(std::optional<Json> transition);
    QCoro::Task<> _deleteTrans(Json transition);
    QCoro::Task<QStringList> _pickRoles(QStringList current);
    QCoro::Task<bool> _confirm(QString question);
    QCoro::Task<> _decide(Json approval, bool approve);
    TextController& _notesOf(const QString& approvalId);

private:
    QWidget* _list();
    QWidget* _editor();
    QWidget* _stageCard(const Json& wf, const JsonList& stages, const Json& stage, int position);
    QWidget* _instancesTab();
    QWidget* _approvalsTab();
    QWidget* _roleField(const QStringList& roles, std::function<void(QStringList)> picked,
                        std::function<void()> refresh, const QString& name);
    QVBoxLayout* _body = nullptr;
    // Only the reply to the latest load of each list is kept.
    int _wfLoads = 0, _instLoads = 0, _apprLoads = 0;
};
