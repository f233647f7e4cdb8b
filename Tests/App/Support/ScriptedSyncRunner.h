#pragma once

#include "State/SyncRunner.h"
#include "VaultManager.h"

#include <QCoroTimer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// A sync runner whose answers the test sets: configured or not, success or failure, an optional
// step on the manager (such as a message) before answering, and how long a run takes.
class ScriptedSyncRunner : public SyncRunner
{
public:
    bool configured = true;
    bool succeeds = true;
    std::function<void(VaultManager &)> beforeAnswer;
    std::chrono::milliseconds duration {0};
    int runs = 0;
    // What each run saw as the manager's phase when it started.
    QList<VaultManager::Phase> phases;

    bool isConfigured() const override { return configured; }

    QCoro::Task<bool> run(VaultManager &manager) override
    {
        ++runs;
        phases.append(manager.phase());
        const bool answer = succeeds;
        const auto step = beforeAnswer;
        if (duration.count() > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(duration);
            co_await timer;
        }
        if (step)
            step(manager);
        co_return answer;
    }
};
