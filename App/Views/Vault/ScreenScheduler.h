#pragma once

#include <QObject>

#include <chrono>
#include <functional>

// Where the vault screens start their delayed and repeating work (the 1.5-second reset of a copy
// confirmation, the 1-second clock of one-time codes). Injected so that tests can fire the work
// in any order instead of waiting; production code uses system(), which runs on Qt timers.
class ScreenScheduler
{
public:
    virtual ~ScreenScheduler() = default;

    // Runs action once, on the main thread, after delay; never once context has been destroyed.
    virtual void once(std::chrono::milliseconds delay, QObject *context, std::function<void()> action) = 0;
    // Runs action every interval, on the main thread, until context is destroyed.
    virtual void every(std::chrono::milliseconds interval, QObject *context, std::function<void()> action) = 0;

    static ScreenScheduler &system();
};
