#pragma once

#include "Models/Timestamp.h"

#include <QObject>
#include <QString>

#include <optional>

// What the screens show of syncing: when the last run ended, whether one is under way, and its problems in words.
// The sync coordinator writes it as a run goes; each setter notifies only when the value changes.
class SyncStatus : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::optional<Timestamp> lastSyncAt READ lastSyncAt NOTIFY lastSyncAtChanged)
    Q_PROPERTY(bool syncInProgress READ syncInProgress NOTIFY syncInProgressChanged)
    Q_PROPERTY(std::optional<QString> syncMessage READ syncMessage NOTIFY syncMessageChanged)

public:
    using QObject::QObject;

    std::optional<Timestamp> lastSyncAt() const { return m_lastSyncAt; }
    void setLastSyncAt(std::optional<Timestamp> value);
    bool syncInProgress() const { return m_syncInProgress; }
    void setSyncInProgress(bool value);
    // The last run's problems in words; nullopt when it had none. An empty message is a message.
    std::optional<QString> syncMessage() const { return m_syncMessage; }
    void setSyncMessage(std::optional<QString> value);

signals:
    void lastSyncAtChanged();
    void syncInProgressChanged();
    void syncMessageChanged();

private:
    std::optional<Timestamp> m_lastSyncAt;
    bool m_syncInProgress = false;
    std::optional<QString> m_syncMessage;
};
