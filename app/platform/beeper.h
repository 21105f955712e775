#pragma once

#include <memory>

// The system's alert sound: a new chat message and a ringing call. Tests replace it.
class Beeper {
public:
    virtual ~Beeper() = default;
    virtual void beep();

    static Beeper& instance();
    static void setInstance(std::unique_ptr<Beeper> beeper);
};

// Counts the sounds instead of making them, for tests.
class CountingBeeper : public Beeper {
public:
    void beep() override { ++count; }
    int count = 0;
};
