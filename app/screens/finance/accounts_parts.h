// What the three account sections share: labels, the trail back to a list, money colours,
// receipt numbers and the reading of a typed amount.
#pragma once

#include "json.h"

#include <QColor>
#include <QString>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;
class TextController;

namespace acc_ui {

inline const QColor kGreen{0x16, 0xA3, 0x4A};
inline const QColor kOrange{0xEA, 0x58, 0x0C};
inline const QColor kRed{0xDC, 0x26, 0x26};
inline const QColor kGrey{0x64, 0x74, 0x8B};
inline const QColor kBlue{0x1D, 0x4E, 0xD8};
inline const QColor kNavy{0x1E, 0x3A, 0x5F};
inline const QColor kSky{0x02, 0x84, 0xC7};
// U+2212, the minus of money taken out.
inline const QString kMinus = QString(QChar(0x2212));

// A plain-text label, wrapped, with its style and object name.
QLabel* label(const QString& text, const QString& style = {}, const QString& name = {});
// "All Accounts" with a back arrow, a chevron and the record's name.
QWidget* trail(const QString& back, const QString& backName, const QString& name,
               std::function<void()> onBack);
// A tinted box around the child.
QWidget* tinted(QWidget* child, const QColor& ground, const QColor& border,
                const QString& name = {});
// The section's error line over its list, when it has one.
void addErrorLine(QVBoxLayout* root, const std::optional<QString>& error);
// The bar over a section's list: its search field (named, redrawing the list as one types),
// the section's own buttons, then the refresh button.
QHBoxLayout* listTools(TextController& search, const QString& hint, const QString& searchName,
                       std::function<void()> onTyped, const QList<QWidget*>& actions,
                       std::function<void()> onRefresh);
// The typed amount as the service reads it ("1,000" is 1000); 0 when it does not read.
double typedAmount(const QString& typed);
// transaction.id as text, padded to 8, cut to its first 8, upper-cased, trimmed; "—" without.
QString receiptNumber(const Json& reply);

} // namespace acc_ui
