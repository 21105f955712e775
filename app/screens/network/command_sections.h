// The command centre's sections beyond the home and its lists, each built from the frame's
// state and loaded through its cached loader.
#pragma once

#include <QList>
#include <QString>

class CommandCentreTab;
class QWidget;

namespace network::sections {

QWidget* activity(CommandCentreTab& c);
QWidget* finance(CommandCentreTab& c);
QWidget* compliance(CommandCentreTab& c, const QString& argument);
QWidget* attention(CommandCentreTab& c, const QString& argument);
QWidget* exception(CommandCentreTab& c, const QString& key);
// command_sections_perf.cpp
QWidget* metrics(CommandCentreTab& c);
QWidget* performance(CommandCentreTab& c, const QString& kind);
QWidget* flow(CommandCentreTab& c);

// A section's heading (15 px) and a block's heading.
QWidget* title(const QString& text);
QWidget* subTitle(const QString& text);
// The widgets one under the other (nulls left out), named name when given.
QWidget* column(const QList<QWidget*>& items, const QString& name = {});
// "—" for an empty text.
QString orDash(const QString& text);

} // namespace network::sections
