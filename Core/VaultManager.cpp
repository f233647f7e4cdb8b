/*
 * Builds the pieces that work on the open vault around one shared session, passes their change
 * signals on as the manager's own, and locks by ending sync before closing the session.
 */
#include "VaultManager.h"

// Members are built in the order the header declares them, so m_session exists before the pieces
// that are handed it, and m_syncStatus before m_sync.
VaultManager::VaultManager(std::shared_ptr<VaultStore> store, QString deviceName,
                           const BiometricEnrollmentQuery &biometrics, const Clock &clock, const RandomSource &random,
                           QObject *parent)
    : QObject(parent)
    , m_session(std::move(store), std::move(deviceName), clock, random)
    , m_access(m_session, clock, random)
    , m_biometrics(m_session, biometrics)
    , m_sync(m_session, m_syncStatus, clock, random)
{
    // Signal-to-signal connections: the manager's properties read straight from the pieces, so
    // these are what fire their NOTIFY signals.
    connect(&m_session, &OpenVaultSession::phaseChanged, this, &VaultManager::phaseChanged);
    connect(&m_session, &OpenVaultSession::entriesChanged, this, &VaultManager::entriesChanged);
    connect(&m_session, &OpenVaultSession::vaultIDChanged, this, &VaultManager::vaultIDChanged);
    connect(&m_session, &OpenVaultSession::needsSyncPushChanged, this, &VaultManager::needsSyncPushChanged);
    connect(&m_session, &OpenVaultSession::openVaultLinkedChanged, this, &VaultManager::openVaultLinkedChanged);
    connect(&m_syncStatus, &SyncStatus::lastSyncAtChanged, this, &VaultManager::lastSyncAtChanged);
    connect(&m_syncStatus, &SyncStatus::syncInProgressChanged, this, &VaultManager::syncInProgressChanged);
    connect(&m_syncStatus, &SyncStatus::syncMessageChanged, this, &VaultManager::syncMessageChanged);
    connect(&m_biometrics, &BiometricUnlock::biometricEnrolledChanged, this, &VaultManager::biometricEnrolledChanged);
}

// Members are destroyed in reverse order, m_sync first and m_session last.
VaultManager::~VaultManager() = default;

void VaultManager::lock()
{
    // A sync waiting for the network holds a copy of the key: end it now rather than whenever the server answers.
    m_sync.cancel();
    m_session.close();
}
