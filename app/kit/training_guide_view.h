#pragma once

#include "json.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>

class QLineEdit;
class QVBoxLayout;

// The step-by-step guide for a role, read from assets/training_guide.json.
class TrainingGuideView : public QWidget {
    Q_OBJECT
public:
    explicit TrainingGuideView(QString role, QWidget* parent = nullptr);

    const QString role;

    std::optional<Json> file;
    QString searchText;
    bool expandAll = false;
    QSet<QString> openKeys;
    std::optional<int> openQuestion;

    // Where the guide file is read from: the assets folder beside the program, unless set.
    static QString assetPath();
    static void setAssetPath(const QString& path) { _assetPathOverride = path; }

    // The guide for role from the file, through the aliases, then GUEST; none when missing.
    static std::optional<Json> chooseGuide(const Json& file, const QString& role);
    static bool sectionMatches(const Json& section, const QString& query);
    QString query() const;
    void rebuild();

private:
    void _load();
    QWidget* _block(const Json& block);
    QWidget* _section(const Json& section);
    QVBoxLayout* _content = nullptr;
    QLineEdit* _search = nullptr;
    QWidget* _page = nullptr;
    static inline QString _assetPathOverride;
};
