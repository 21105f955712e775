#pragma once

#include <QString>
#include <QWidget>

class QLayout;

// Empties a layout that a rebuild fills again. The old widgets leave the tree at once (so
// lookups see only the new ones) and are deleted later, since one of them may be running the
// click that asked for the rebuild.
void clearLayout(QLayout* layout);

// Stands in for a page whose screen is not part of this build yet.
class PlaceholderScreen : public QWidget {
    Q_OBJECT
public:
    // screen: the name of the screen that will take this place; title: the page's title.
    PlaceholderScreen(QString screen, QString title, QWidget* parent = nullptr);

    QString screen() const { return _screen; }

private:
    QString _screen;
};
