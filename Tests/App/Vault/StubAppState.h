#pragma once

#include "VaultManager.h"

#include <QObject>
#include <QPointer>
#include <QString>

// Stands in for the application state: counts sync requests, holds the sync status the vault home
// screen reads, and carries the manager, clipboard and commands as the real one does.
class StubAppState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString syncStatusLine READ syncStatusLine NOTIFY syncStatusLineChanged)
    Q_PROPERTY(bool syncConfigured READ syncConfigured NOTIFY syncConfiguredChanged)
    Q_PROPERTY(VaultManager *vaultManager READ vaultManager CONSTANT)
    Q_PROPERTY(QObject *clipboard READ clipboard CONSTANT)
    Q_PROPERTY(QObject *commands READ commands CONSTANT)

public:
    explicit StubAppState(VaultManager *manager = nullptr, QObject *clipboard = nullptr, QObject *commands = nullptr)
        : m_manager(manager)
        , m_clipboard(clipboard)
        , m_commands(commands)
    {
    }

    // Empty means absent.
    QString syncStatusLine() const { return m_syncStatusLine; }
    void setSyncStatusLine(const QString &line)
    {
        m_syncStatusLine = line;
        emit syncStatusLineChanged();
    }
    bool syncConfigured() const { return m_syncConfigured; }
    void setSyncConfigured(bool configured)
    {
        m_syncConfigured = configured;
        emit syncConfiguredChanged();
    }
    VaultManager *vaultManager() const { return m_manager; }
    QObject *clipboard() const { return m_clipboard; }
    QObject *commands() const { return m_commands; }

    Q_INVOKABLE void scheduleSyncAfterEdit() { ++scheduledSyncs; }
    Q_INVOKABLE void syncNow() { ++immediateSyncs; }

    int scheduledSyncs = 0;
    int immediateSyncs = 0;

signals:
    void syncStatusLineChanged();
    void syncConfiguredChanged();

private:
    QString m_syncStatusLine;
    bool m_syncConfigured = false;
    QPointer<VaultManager> m_manager;
    QPointer<QObject> m_clipboard;
    QPointer<QObject> m_commands;
};
