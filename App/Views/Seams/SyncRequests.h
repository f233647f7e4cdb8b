#pragma once

#include <QList>
#include <QMetaObject>
#include <QString>

#include <functional>

class QObject;

// What the vault screens ask of the application's sync, and the sync state they show.
class SyncRequests
{
public:
    virtual ~SyncRequests() = default;

    // A sync after the edit delay; edits within it collapse into one sync.
    virtual void scheduleSyncAfterEdit() = 0;
    // A sync now, started without waiting for it.
    virtual void syncNow() = 0;
    virtual bool syncConfigured() const = 0;
    // The last sync failure; empty when the last sync succeeded or none has run.
    virtual QString syncStatusLineText() const = 0;
    // Calls changed, in receiver's thread, whenever syncConfigured or the status line changes, until
    // receiver is destroyed or the connections are dropped.
    virtual QList<QMetaObject::Connection> watchSyncState(QObject *receiver, std::function<void()> changed) = 0;
};
