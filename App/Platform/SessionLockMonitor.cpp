/*
 * Follows D-Bus signals from the screen savers and logind and reduces them to two flags, each with
 * a signal sent only when it changes. The constructor subscribes to the screen savers and to sleep
 * at once. Lock and Unlock need the path of the session object, so they are connected in
 * sessionPathArrived(), once logind has answered.
 */
#include "Platform/SessionLockMonitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString login1Session = QStringLiteral("org.freedesktop.login1.Session");
} // namespace

SessionLockMonitor::SessionLockMonitor(QObject *parent)
    : QObject(parent)
{
    // Any screen saver on the user's own session bus, whatever object path it uses.
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        for (const QString &interface :
             {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver")}) {
            // The empty service and path match any sender. The slot is looked up by its text at
            // run time, so renaming it or changing its parameter breaks the connection without a
            // compile error.
            session.connect(QString(), QString(), interface, QStringLiteral("ActiveChanged"), this,
                            SLOT(screenSaverActiveChanged(bool)));
        }
    }

    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected())
        return;
    system.connect(login1Service, login1Path, login1Manager, QStringLiteral("PrepareForSleep"), this,
                   SLOT(prepareForSleep(bool)));
    // "auto" is logind's name for the caller's own session (or the user's display session when the
    // caller runs outside one). Asked without blocking: a slow system bus must not hold up start-up.
    QDBusMessage ask
        = QDBusMessage::createMethodCall(login1Service, login1Path, login1Manager, QStringLiteral("GetSession"));
    ask << QStringLiteral("auto");
    // Without an answer in 10000 ms the call finishes with an error. The parent frees the watcher
    // if the monitor goes first.
    auto *call = new QDBusPendingCallWatcher(system.asyncCall(ask, 10000), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &SessionLockMonitor::sessionPathArrived);
}

void SessionLockMonitor::sessionPathArrived(QDBusPendingCallWatcher *call)
{
    // Deletion waits for the event loop, so call can still be read below and is freed on each way
    // out.
    call->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *call;
    // Without a session path, screen saver and sleep reports still work, as they were connected
    // earlier.
    if (reply.isError())
        return;
    const QString path = reply.value().path();
    QDBusConnection system = QDBusConnection::systemBus();
    system.connect(login1Service, path, login1Session, QStringLiteral("Lock"), this, SLOT(sessionLocked()));
    system.connect(login1Service, path, login1Session, QStringLiteral("Unlock"), this, SLOT(sessionUnlocked()));
    emit sessionFound();
}

void SessionLockMonitor::screenSaverActiveChanged(bool active)
{
    setScreenLocked(active);
}

void SessionLockMonitor::sessionLocked()
{
    setScreenLocked(true);
}

void SessionLockMonitor::sessionUnlocked()
{
    setScreenLocked(false);
}

void SessionLockMonitor::prepareForSleep(bool starting)
{
    if (m_sleeping == starting)
        return;
    m_sleeping = starting;
    emit sleepingChanged(starting);
}

void SessionLockMonitor::setScreenLocked(bool locked)
{
    // The screen saver and logind share this flag, so when both report the same lock the second
    // report is dropped; when they differ, the latest one wins.
    if (m_screenLocked == locked)
        return;
    m_screenLocked = locked;
    emit screenLockedChanged(locked);
}
