/*
 * Runs delayed and repeating screen work on Qt timers, through one scheduler object shared by the
 * whole process. Both calls tie the action to a context object whose destruction ends the work, so
 * an action may use that object without checking that it still exists.
 */
#include "Views/Vault/ScreenScheduler.h"

#include <QTimer>

namespace {
class TimerScheduler final : public ScreenScheduler
{
public:
    void once(std::chrono::milliseconds delay, QObject *context, std::function<void()> action) override
    {
        QTimer::singleShot(delay, context, std::move(action));
    }

    void every(std::chrono::milliseconds interval, QObject *context, std::function<void()> action) override
    {
        // Parented to the context, so the timer stops when the screen goes.
        auto *timer = new QTimer(context);
        timer->setInterval(interval);
        QObject::connect(timer, &QTimer::timeout, context, std::move(action));
        timer->start();
    }
};
} // namespace

ScreenScheduler &ScreenScheduler::system()
{
    static TimerScheduler scheduler;
    return scheduler;
}
