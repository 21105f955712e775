#pragma once

#include <QString>
#include <QWidget>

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
