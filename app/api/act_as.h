#pragma once

#include <QObject>
#include <QString>

#include <optional>

// The organisation a platform operator acts for, process-wide. Entering adds X-Act-As-Org to
// every authorised request; observers hear of every change.
class ActAs : public QObject {
    Q_OBJECT
public:
    struct Organisation {
        QString id;
        QString name;
    };

    static ActAs& instance();
    static const std::optional<Organisation>& current();
    static void enter(const QString& organisationId, const QString& organisationName);
    static void exit();

Q_SIGNALS:
    void changed();

private:
    std::optional<Organisation> _current;
};
