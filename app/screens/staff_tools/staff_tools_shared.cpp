/*
 * Turns JSON replies and typed text into display strings, small styled widgets and checked values
 * for the staff pages. The request rules chain together: daysFrom reads the days, quantityFor
 * multiplies them by the dosage's two figures, and both rely on digits to reject what is not a
 * plain number. The practice rules turn stored set-up data into a week, a step count and picker
 * times. Nothing here keeps state between calls, and unusable input gives an empty result or a
 * default rather than an error.
 */
#include "screens/staff_tools/staff_tools_shared.h"

#include "api/desktop_api.h"
#include "kit/web_kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>

#include <limits>

namespace tools {

QString _t(const Json& value) {
    if (value.is_null())
        return {};
    return jsonText(value);
}

QString _pretty(const Json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump(2));
}

QCoro::Task<QString> _siteId(DesktopApi& api) {
    const std::optional<QString> id = co_await firstSiteId(api);
    co_return id.value_or(QString());
}

QCoro::Task<std::optional<QString>> aiNotSetUp(DesktopApi& api) {
    try {
        const Json r =
            co_await api.sendJson(QStringLiteral("GET"), QStringLiteral("/api/ai/status"));
        // Only a literal false counts as not set up. A null or any other value falls through to
        // nullopt, as does an exception from the request.
        if (jv(r, "configured") == Json(false))
            co_return js(r, "message");
    } catch (...) {
    }
    co_return std::nullopt;
}

QWidget* aiNotSetUpBar(const QString& text) {
    auto* bar = new QLabel(text);
    bar->setObjectName(QStringLiteral("aiNotSetUp"));
    bar->setTextFormat(Qt::PlainText);
    bar->setWordWrap(true);
    bar->setContentsMargins(12, 10, 12, 10);
    bar->setStyleSheet(QStringLiteral("QLabel#aiNotSetUp { background: #FFFBEB; border: 1px solid "
                                      "#FDE68A; border-radius: 6px; color: #92400E; "
                                      "font-size: 13px; }"));
    return bar;
}

QLabel* resultBox(const QString& text, bool monospace) {
    auto* box = new QLabel(text);
    box->setObjectName(QStringLiteral("resultBox"));
    box->setTextFormat(Qt::PlainText);
    box->setWordWrap(true);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setContentsMargins(12, 12, 12, 12);
    // The rule is left open here so that the font family can still be added inside it; the closing
    // brace comes with setStyleSheet.
    QString style = QStringLiteral("QLabel#resultBox { background: #F8FAFC; border: 1px solid "
                                   "#E2E8F0; border-radius: 6px; font-size: %1px;")
                        .arg(monospace ? QStringLiteral("12.5") : QStringLiteral("13"));
    if (monospace)
        style += QStringLiteral(" font-family: monospace;");
    box->setStyleSheet(style + QStringLiteral(" }"));
    return box;
}

// The stretch takes the spare width of the cell. The layout makes the holder the parent of the
// view, so deleting the holder deletes both.
QWidget* left(QWidget* view) {
    auto* holder = new QWidget;
    auto* h = new QHBoxLayout(holder);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(view);
    h->addStretch();
    return holder;
}

QStringList kindsFor(const QString& role) {
    if (role == QLatin1String("LAB_TECHNICIAN"))
        return {QStringLiteral("lab")};
    if (role == QLatin1String("PHARMACIST") || role == QLatin1String("PHARMACY_ADMIN"))
        return {QStringLiteral("pharmacy")};
    if (role == QLatin1String("RADIOGRAPHER"))
        return {QStringLiteral("radiology")};
    // Every role not matched above, including an empty one, gets all three kinds. The comparison
    // is case-sensitive.
    return {QStringLiteral("pharmacy"), QStringLiteral("lab"), QStringLiteral("radiology")};
}

namespace {
// ASCII digits only (a "٣" or a "³" is no figure here); none when too large.
std::optional<qint64> digits(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    qint64 v = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int d = c.unicode() - '0';
        // Tested before multiplying, because signed overflow is undefined. With v at
        // 922337203685477580 a next digit of 7 still fits and gives the largest qint64, while 8 is
        // refused.
        if (v > (std::numeric_limits<qint64>::max() - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}
std::optional<qint64> times(qint64 a, qint64 b) {
    qint64 out = 0;
    if (__builtin_mul_overflow(a, b, &out))
        return std::nullopt;
    return out;
}
} // namespace

std::optional<qint64> quantityFor(const QString& dosage, qint64 days) {
    static const QRegularExpression form(QStringLiteral("^([0-9]+)\\s*[xX*]\\s*([0-9]+)$"));
    const auto m = form.match(dosage.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern admits ASCII digits only, so digits can fail here just for a figure too large
    // for qint64.
    const auto a = digits(m.captured(1)), b = digits(m.captured(2));
    if (!a || !b)
        return std::nullopt;
    const auto ab = times(*a, *b);
    if (!ab)
        return std::nullopt;
    const auto q = times(*ab, days);
    // A zero in either figure or in the days gives none, as do negative days. "1*2" over 7 days
    // gives 14.
    if (!q || *q <= 0)
        return std::nullopt;
    return q;
}

qint64 daysFrom(const QString& typed) {
    const auto d = digits(typed.trimmed());
    // "0" is a valid figure and stays 0, for which quantityFor then gives none; "", "-2" and "3
    // days" give 1.
    return d ? *d : 1;
}

QString batchFor(const JsonList& inventory, const QString& itemId) {
    for (const Json& row : inventory) {
        if (_t(jv(row, "itemId")) != itemId)
            continue;
        const QString q = _t(jv(row, "qtyOnHand")).trimmed();
        bool ok = false;
        // Whole numbers are tried first, then decimals such as "2.5". A quantity that is neither
        // counts as no stock, and the search goes on to the next row.
        double n = q.toLongLong(&ok);
        if (!ok)
            n = q.toDouble(&ok);
        if (ok && n > 0)
            return _t(jv(row, "id"));
    }
    return {};
}

bool patientOk(bool chosen, bool registering, const QString& first, const QString& last) {
    return chosen || (registering && !first.trimmed().isEmpty() && !last.trimmed().isEmpty());
}

bool requestReady(const QString& kind, const JsonList& lines, bool okPatient) {
    if (lines.isEmpty())
        return false;
    // Each kind has one field that must be filled in every line. A kind other than pharmacy or lab
    // is checked by examName.
    const char* key = kind == QLatin1String("pharmacy") ? "itemId"
                      : kind == QLatin1String("lab")    ? "testName"
                                                        : "examName";
    for (const Json& l : lines)
        if (_t(jv(l, key)).trimmed().isEmpty())
            return false;
    // A pharmacy request passes without a patient; the other kinds need one.
    return kind == QLatin1String("pharmacy") || okPatient;
}

StepCount stepCount(const JsonList& steps) {
    StepCount c;
    for (const Json& s : steps) {
        // The two counts are independent. Two required steps and one optional step, all finished,
        // give done 3 and required 2.
        if (jv(s, "done") == Json(true))
            ++c.done;
        if (jv(s, "optional") != Json(true))
            ++c.required;
    }
    return c;
}

QMap<int, Day> weekFrom(const Json& setup, int& slotMinutes) {
    const JsonList entries = jl(jv(setup, "availability"));
    QMap<int, Day> week;
    for (int d = 0; d < 7; ++d) {
        Day day;
        // There is no early exit, so the last of several entries for a day wins. A day without an
        // entry stays off with the default hours.
        for (const Json& e : entries) {
            const Json& dow = jv(e, "dayOfWeek");
            if (dow.is_number_integer() && dow.get<int>() == d) {
                day.on = true;
                day.start = _t(jv(e, "startTime"));
                day.end = _t(jv(e, "endTime"));
            }
        }
        week[d] = day;
    }
    if (!entries.isEmpty()) {
        bool ok = false;
        const int n = _t(jv(entries.first(), "slotMinutes")).toInt(&ok);
        slotMinutes = ok ? n : 30;
    }
    return week;
}

QTime pickStart(const QString& stored) {
    const QStringList parts = stored.split(QLatin1Char(':'));
    bool ok = false;
    // Hour and minute fall back separately: "x:30" gives 09:30 and "14:x" gives 14:00. A pair out
    // of range, such as "25:10", becomes 9:00 as a whole.
    int hour = parts.value(0).trimmed().toInt(&ok);
    if (!ok)
        hour = 9;
    int minute = 0;
    if (parts.size() >= 2) {
        minute = parts[1].trimmed().toInt(&ok);
        if (!ok)
            minute = 0;
    }
    const QTime t(hour, minute);
    return t.isValid() ? t : QTime(9, 0);
}

QPair<QString, QString> splitName(const QString& name) {
    QStringList words =
        name.trimmed().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return {QString(), QStringLiteral("-")};
    const QString first = words.takeFirst();
    return {first, words.isEmpty() ? QStringLiteral("-") : words.join(QLatin1Char(' '))};
}

std::optional<QString> scheduledFor(const QString& typed) {
    QString t = typed.trimmed();
    const int blank = t.indexOf(QLatin1Char(' '));
    // Only the first blank becomes the T between date and time, the form handed to
    // parseIsoDateTime.
    if (blank >= 0)
        t[blank] = QLatin1Char('T');
    const auto at = parseIsoDateTime(t);
    if (!at || !at->isValid())
        return std::nullopt;
    // The final Z is a literal character in the format, so it is true only because toUTC comes
    // first. At UTC+3, 09:30 is written as 06:30:00.000Z.
    return at->toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

} // namespace tools
