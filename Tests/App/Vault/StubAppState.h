#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// Stands in for the application state: counts sync requests and holds the sync status the vault
// home screen reads.
class StubAppState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariant syncStatusLine READ syncStatusLine NOTIFY syncStatusLineChanged)
    Q_PROPERTY(bool syncConfigured READ syncConfigured NOTIFY syncConfiguredChanged)

public:
    QVariant syncStatusLine() const { return m_syncStatusLine; }
    // An invalid QVariant means absent.
    void setSyncStatusLine(const QVariant &line)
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

    Q_INVOKABLE void scheduleSyncAfterEdit() { ++scheduledSyncs; }
    Q_INVOKABLE void performSync() { ++immediateSyncs; }

    int scheduledSyncs = 0;
    int immediateSyncs = 0;

signals:
    void syncStatusLineChanged();
    void syncConfiguredChanged();

private:
    QVariant m_syncStatusLine;
    bool m_syncConfigured = false;
};
