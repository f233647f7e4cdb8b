/*
 * Stores each new value before emitting its signal, so a directly connected slot that reads the
 * property back sees it.
 */
#include "SyncStatus.h"

void SyncStatus::setLastSyncAt(std::optional<Timestamp> value)
{
    if (m_lastSyncAt == value)
        return;
    m_lastSyncAt = value;
    emit lastSyncAtChanged();
}

void SyncStatus::setSyncInProgress(bool value)
{
    if (m_syncInProgress == value)
        return;
    m_syncInProgress = value;
    emit syncInProgressChanged();
}

void SyncStatus::setSyncMessage(std::optional<QString> value)
{
    // nullopt and an empty string compare unequal here, so a change between them still notifies.
    if (m_syncMessage == value)
        return;
    m_syncMessage = std::move(value);
    emit syncMessageChanged();
}
