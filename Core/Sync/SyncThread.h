#pragma once

#include "Sync/SyncEngine.h"

#include <QCoroTask>
#include <QThread>

#include <map>
#include <memory>

// The thread the sync engine runs on. Its file work and the decoding, merging and sealing of a
// sync never hold up the thread that asks for the sync; its network requests are made, and their
// answers handled, on this thread too. Runs handed to it one after the other queue up on its event
// loop and interleave only at network waits, as the engine's own vault syncs do.
class SyncThread
{
public:
    using Results = std::map<QUuid, SyncEngine::VaultResult>;

    SyncThread();
    // Stops the thread. A run still waiting for the network is abandoned: its results are never
    // delivered and nothing more of it is written.
    ~SyncThread();

    SyncThread(const SyncThread &) = delete;
    SyncThread &operator=(const SyncThread &) = delete;

    // engine.syncAll(keys) on this thread; the results come back to the caller's thread. The
    // engine's clock and random source are used on this thread and must be safe to share.
    [[nodiscard]] QCoro::Task<Results> syncAll(std::shared_ptr<SyncEngine> engine, std::map<QUuid, SecureBytes> keys);

    // The thread's identity, for checks that work ran on it.
    const QThread *thread() const { return &m_thread; }

private:
    QThread m_thread;
    // Lives on m_thread, so queued calls to it run there; deleted there as the thread ends.
    QObject *m_context;
};
