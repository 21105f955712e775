// The report screen's catalogue: the 22 reports, who may see each, how its request path is
// made, and how the service's reply becomes stat tiles and sections. Everything here is pure:
// it reads only its arguments.
#pragma once

#include "json.h"

#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace reports {

struct Stat {
    QString label;
    QString value;
    QColor color;
    std::optional<QString> note{};
};

using Bars = QList<QPair<QString, double>>;

struct Sec {
    Bars bars;
    QString title;
    QStringList cols;
    QList<QStringList> rows;
    bool isBars() const { return !bars.isEmpty() || cols.isEmpty(); }
};

// site id, organisation id, from date, to date, from instant, to instant
using UrlFn = std::function<QString(const QString&, const QString&, const QString&, const QString&,
                                    const QString&, const QString&)>;
using StatsFn = std::function<QList<Stat>(const Json&, const QString&)>;
using SecsFn = std::function<QList<Sec>(const Json&, const QString&)>;

struct Rep {
    QString id;
    QString title;
    QStringList roles;
    UrlFn url;
    StatsFn stats;
    SecsFn secs;
    QList<QPair<QString, QString>> tabs{};
    bool monthStart = false;
    bool searchable = false;
    bool noDates = false;
};

namespace colors {
inline const QColor red{0xDC, 0x26, 0x26}, sky{0x02, 0x84, 0xC7}, green{0x15, 0x80, 0x3D},
    blue{0x25, 0x63, 0xEB}, amber{0xD9, 0x77, 0x06}, violet{0x7C, 0x3A, 0xED},
    pink{0xBE, 0x18, 0x5D}, teal{0x05, 0x96, 0x69};
}

const QList<Rep>& reps();
const Rep* repById(const QString& id);
// The reports a role sees, in catalogue order; every report when there is no role.
QList<const Rep*> visible(const std::optional<QString>& role);

// The value functions.
QString textForm(const Json& v); // a text as it is, a number as written, null "null"
QString _n(const Json& v);
QString _s(const Json& v);
QString _m(const Json& v);
QString _u(const Json& v);
QString _mins(const Json& v);
Bars _tp(const Json& list, const std::string& key);
QString _q(const QString& path, const QString& site, const QString& fromInstant,
           const QString& toInstant);
QString encodeComponent(const QString& v); // a URI component: ':' as %3A

// Periods.
QString ymd(const QDate& d);
// The nine presets (and the theatre's four: "theatre-month", "theatre-last-month",
// "theatre-90", "theatre-year"): [from, to] on the given local clock.
QPair<QDate, QDate> preset(const QString& code, const QDateTime& now);
// "<date>T00:00:00" (or T23:59:59 at the end) local time as UTC, with milliseconds and Z.
QString utcInstant(const QString& date, bool endOfDay);
// The period proposed when a report is selected.
QPair<QDate, QDate> proposed(const Rep& rep, const QDate& today);

// Exports.
QString title(const Rep& rep, const QString& tab);
QString fileBase(const QString& title, const QString& from, const QString& to);
QString csvCell(const QString& text);
QString esc(const QString& text);
QString barNumber(double v); // the shortest decimal, with ".0" for a whole number
QList<QStringList> exportRows(const Rep& rep, const Json& data, const QString& tab);
QString csvText(const QList<QStringList>& rows); // without the byte-order mark
QString printPage(const QString& siteName, const QString& title, const QString& from,
                  const QString& to, const QList<QStringList>& rows, const QDateTime& generated);
// The rows a searchable table keeps for a search text.
QList<QStringList> searched(const QList<QStringList>& rows, const QString& search);

} // namespace reports
