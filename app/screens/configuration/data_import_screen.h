#pragma once

#include "json.h"
#include "kit/web_kit.h"
#include "screens/configuration/data_import_reader.h"

#include <QMap>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QScrollArea;
class QVBoxLayout;

// Page 56: bulk import of CSV or tab-separated files and .xlsx sheets, previewed row by row by the
// service and committed in batches.
class DataImportScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    DataImportScreen(DesktopApi& api, QString role, QWidget* parent = nullptr);
    ~DataImportScreen() override;

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    QString role;

    std::optional<Json> typeConfig;
    JsonList organizations;
    JsonList sites;
    QString selectedType = QStringLiteral("PATIENTS");
    QString targetOrg;
    QString targetSite;
    QString previewFilter = QStringLiteral("ALL");
    bool updateExisting = false;
    bool analysing = false;
    bool importing = false;
    bool truncated = false;
    std::optional<QString> fileName;
    std::optional<QString> fileText;
    std::optional<QString> errorText;
    std::optional<JsonList> previewRows;
    std::optional<Json> counts;
    std::optional<QMap<QString, double>> result;
    Json notes = Json::object();
    qint64 rowsDone = 0;
    qint64 rowsTotal = 0;
    std::optional<QString> expandedRow;
    bool fileMalformed = false; // bytes of the chosen file that were not UTF-8

    static constexpr qint64 maxFileBytes = 83886080;
    static constexpr int previewLimit = 2000;
    static constexpr int batchSize = 1000;
    static constexpr int shownRows = 300;

    static QString assetPath();
    static void setAssetPath(const QString& path) { _assetPathOverride = path; }

    QCoro::Task<> _init();
    bool _psa() const;
    QStringList _l(const QString& key) const;
    bool _siteRequired() const;
    bool _siteGlobal() const;
    bool _needsSite() const;
    Json _info() const;
    bool _guard();
    void _reset();
    QCoro::Task<> _pick();
    QCoro::Task<> _template();
    Json _payload(const Json& rows) const;
    QCoro::Task<Json> _post(QString path, Json body);
    QCoro::Task<> _doPreview();
    QCoro::Task<> _commit();
    static QString _sl(const QString& status);
    // 0 background, 1 border, 2 text
    static QColor _sc(const QString& status, int which);
    // Rows of a patient file with repeated patient codes dropped (the first kept).
    static QList<qsizetype> _dedupPatients(const data_import::Table& table);
    void rebuild();

private:
    QWidget* _previewCard();
    // The details of the expanded row.
    QWidget* _row(const Json& row, const QStringList& columns);
    QWidget* _rowsTable(const JsonList& shown);
    QWidget* _siteCard();
    QWidget* _typeGroups();
    void _build();
    QVBoxLayout* _root = nullptr;
    QScrollArea* _scroll = nullptr;
    int _keepScroll = -1; // the position held while the page is drawn anew; -1 for none
    static inline QString _assetPathOverride;
};
