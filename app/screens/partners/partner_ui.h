// Small views the partner screens share.
#pragma once

#include <QList>
#include <QString>

class QBoxLayout;
class QCheckBox;
class QLabel;
class QWidget;

namespace partners {

QLabel* grey(const QString& text, const QString& name = {});
QLabel* strong(const QString& text, int px = 14, const QString& name = {});
QLabel* coloured(const QString& text, const QString& color, const QString& name = {});
// The views side by side (nulls skipped); a stretch after them unless fill.
QWidget* row(const QList<QWidget*>& items, bool stretchAtEnd = true);
// The views in a wrapping row.
QWidget* wrap(const QList<QWidget*>& items);
// The left view taking the free width, the right one at the row's end.
QWidget* spread(QWidget* left, QWidget* right);
QWidget* column(const QList<QWidget*>& items, int spacing = 6);
// A box with a light border and rounded corners around the views.
QWidget* box(const QList<QWidget*>& items, const QString& name = {},
             const QString& background = QStringLiteral("#FFFFFF"));
QCheckBox* tick(const QString& text, bool checked, const QString& name = {});

} // namespace partners
