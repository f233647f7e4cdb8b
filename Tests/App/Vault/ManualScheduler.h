#pragma once

#include "Views/Vault/ScreenScheduler.h"

#include <QList>
#include <QPointer>

// Collects the screens' delayed and repeating work and runs it only when the test says so, in any
// order, so that races between timers can be staged exactly.
class ManualScheduler : public ScreenScheduler
{
public:
    struct Delayed
    {
        std::chrono::milliseconds delay;
        QPointer<QObject> context;
        std::function<void()> action;
    };

    void once(std::chrono::milliseconds delay, QObject *context, std::function<void()> action) override
    {
        m_delayed.append({delay, context, std::move(action)});
    }
    void every(std::chrono::milliseconds interval, QObject *context, std::function<void()> action) override
    {
        m_repeating.append({interval, context, std::move(action)});
    }

    // Delayed work not run yet, oldest first (including work whose context has gone).
    const QList<Delayed> &delayed() const { return m_delayed; }
    // Runs and removes the delayed work at index, unless its context has gone.
    void fire(qsizetype index)
    {
        const Delayed item = m_delayed.takeAt(index);
        if (item.context)
            item.action();
    }
    // One tick of every repeating work whose context is still alive.
    void tick()
    {
        const QList<Delayed> repeating = m_repeating;
        for (const Delayed &item : repeating) {
            if (item.context)
                item.action();
        }
    }
    qsizetype liveRepeatingCount() const
    {
        return std::count_if(m_repeating.begin(), m_repeating.end(),
                             [](const Delayed &d) { return !d.context.isNull(); });
    }

private:
    QList<Delayed> m_delayed;
    QList<Delayed> m_repeating;
};
