#include "theme.h"

#include <QApplication>

namespace Theme {
void apply(QApplication&) {}
} // namespace Theme
