#pragma once

#include "Clock.h"
#include "Crypto/RandomSource.h"
#include "Sync/SyncClient.h"
#include "Sync/SyncEngine.h"
#include "Sync/SyncProblem.h"

#include <QCoroTask>
#include <QObject>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>

class OpenVaultSession;
class SyncCancellation;
class SyncStatus;
class SyncThread;

// Runs syncs of a session's folder on a thread of their own, one at a time, and reports each run in a sync status:
// in progress, when it ended, its problems in the words installed with setSyncMessageWording. The session, the
// status, the clock and the random source must outlive it.
class SyncCoordinator : public QObject
{
    Q_OBJECT

public:
    SyncCoordinator(OpenVaultSession &session, SyncStatus &status, const Clock &clock, const RandomSource &random,
                    QObject *parent = nullptr);
    ~SyncCoordinator() override;

    void setSyncMessageWording(SyncMessageWording wording);
    // What the last finished sync run did with each vault of the folder.
    const std::map<QUuid, SyncEngine::VaultResult> &lastSyncResults() const { return m_lastSyncResults; }

    // One sync run over every vault in the store, with the open vault's key (and those of its linked vaults) for a
    // merge. False without a client, while another run is under way (nothing changes then), or when a vault failed or
    // needs unlocking to merge; the problems are in the status's message. The open vault shows what the run brought.
    // Errors never escape.
    [[nodiscard]] QCoro::Task<bool> syncNow(std::optional<SyncClient> client);
    // Cancels the running sync's requests, so that the run ends and drops its copy of the key.
    void cancel();

private:
    QString wordSyncProblems(const QList<SyncProblem> &problems) const;

    OpenVaultSession &m_session;
    SyncStatus &m_status;
    const Clock &m_clock;
    const RandomSource &m_random;
    SyncMessageWording m_syncMessageWording;
    std::map<QUuid, SyncEngine::VaultResult> m_lastSyncResults;
    // Made with the first sync run; its end abandons a run still in flight.
    std::shared_ptr<SyncThread> m_syncThread;
    std::shared_ptr<SyncCancellation> m_syncCancellation;
};
