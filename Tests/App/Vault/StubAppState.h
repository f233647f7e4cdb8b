/*
 * Keeps plain values that a test sets and reads, behind the interfaces the screens use. Setting a
 * sync value stores it first and then emits its signal, so a watcher that reads back from its
 * callback sees the new value. Sync requests start nothing and only raise a counter, which tells a
 * delayed request from an immediate one.
 */
#pragma once

#include "VaultManager.h"
#include "Views/Seams/MenuCommands.h"
#include "Views/Seams/SecretClipboard.h"
#include "Views/Seams/SyncRequests.h"
#include "Views/Seams/VaultServices.h"

#include <QObject>
#include <QPointer>
#include <QString>

// Stands in for the application state: counts sync requests, holds the sync status the vault home
// screen reads, and carries the manager, clipboard and commands as the real one does.
class StubAppState : public QObject, public SyncRequests, public VaultServices
{
    Q_OBJECT

public:
    explicit StubAppState(VaultManager *manager = nullptr, SecretClipboard *clipboard = nullptr,
                          MenuCommands *commands = nullptr)
        : m_manager(manager)
        , m_clipboard(clipboard)
        , m_commands(commands)
    {
    }

    // Empty means absent.
    QString syncStatusLineText() const override { return m_syncStatusLine; }
    // Emits even when the line is unchanged, so every call reaches the watchers.
    void setSyncStatusLine(const QString &line)
    {
        m_syncStatusLine = line;
        emit syncStatusLineChanged();
    }
    bool syncConfigured() const override { return m_syncConfigured; }
    void setSyncConfigured(bool configured)
    {
        m_syncConfigured = configured;
        emit syncConfiguredChanged();
    }
    VaultManager *vaultManager() const override { return m_manager; }
    SecretClipboard *secretClipboard() const override { return m_clipboard; }
    MenuCommands *menuCommands() const override { return m_commands; }

    void scheduleSyncAfterEdit() override { ++scheduledSyncs; }
    void syncNow() override { ++immediateSyncs; }
    QList<QMetaObject::Connection> watchSyncState(QObject *receiver, std::function<void()> changed) override
    {
        // Both signals share one callback, which isn't told what changed and must read the state
        // again. The connections end with the receiver, or earlier if the caller disconnects the
        // returned handles.
        return {connect(this, &StubAppState::syncStatusLineChanged, receiver, changed),
                connect(this, &StubAppState::syncConfiguredChanged, receiver, changed)};
    }

    int scheduledSyncs = 0;
    int immediateSyncs = 0;

signals:
    void syncStatusLineChanged();
    void syncConfiguredChanged();

private:
    QString m_syncStatusLine;
    bool m_syncConfigured = false;
    // Turns null when the manager is destroyed. The clipboard and the commands are plain pointers,
    // so they must outlive their use through this object.
    QPointer<VaultManager> m_manager;
    SecretClipboard *m_clipboard = nullptr;
    MenuCommands *m_commands = nullptr;
};
