#include "main.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int velmoraMain(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora Vuvove"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Velmora Vuvove"));
    window.resize(1280, 720);
    auto* placeholder = new QLabel(QStringLiteral("Velmora Vuvove"));
    placeholder->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(placeholder);
    window.show();
    return app.exec();
}
