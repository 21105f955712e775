/*
 * Keeps one replaceable Beeper for the program, made on first use.
 */
#include "platform/beeper.h"

#include <QApplication>

namespace {
std::unique_ptr<Beeper>& slot() {
    static std::unique_ptr<Beeper> beeper;
    return beeper;
}
} // namespace

void Beeper::beep() {
    QApplication::beep();
}

Beeper& Beeper::instance() {
    if (!slot())
        slot() = std::make_unique<Beeper>();
    return *slot();
}

void Beeper::setInstance(std::unique_ptr<Beeper> beeper) {
    // The previous beeper is destroyed here, so references from instance() end with it.
    slot() = std::move(beeper);
}
