#pragma once

#include <QObject>

#include <atomic>

// Lets one thread abandon the sync requests another thread is waiting for: locking the vault while a sync
// waits for the network ends those requests at once, so that the sync's copy of the key goes with them.
class SyncCancellation : public QObject
{
    Q_OBJECT

public:
    // Thread-safe; requests in flight are aborted on their own thread, later ones are never sent.
    void cancel()
    {
        if (!m_cancelled.exchange(true))
            emit cancelled();
    }
    bool isCancelled() const { return m_cancelled.load(); }

signals:
    void cancelled();

private:
    std::atomic<bool> m_cancelled {false};
};
