#pragma once

#include "json.h"
#include "kit/network_kit.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Page 38: the clinical documents the decision support cites, with their chunks; switched on
// and off, and added from a file or pasted text.
class KnowledgeBaseScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit KnowledgeBaseScreen(DesktopApi& api, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    JsonList documents, departments;
    std::optional<QString> error;

    // The upload's form, as the kit writes every upload: title, the department when chosen,
    // then the file; no line breaks in the title or department.
    static MultipartBody _uploadBody(const QString& title, const QString& departmentId,
                                     const PickedDoc& file);
    // The file name without its last extension.
    static QString _titleFromName(const QString& fileName);
    static QString _chunkCount(const Json& document);

    QCoro::Task<> _init();
    QCoro::Task<> _load();
    QString _dept(const Json& id) const;
    QCoro::Task<> _toggle(Json document);
    QCoro::Task<> _view(Json document);
    QCoro::Task<> _upload();
    void rebuild();

private:
    QVBoxLayout* _root = nullptr;
};
