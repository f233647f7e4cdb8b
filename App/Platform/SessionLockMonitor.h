#pragma once

#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

// Reports when the desktop session's screen locks or unlocks and when the machine is about to
// suspend or has resumed. Screen locks come from the screen saver on the session bus
// (org.freedesktop.ScreenSaver or org.gnome.ScreenSaver "ActiveChanged") and from this session's
// logind object on the system bus ("Lock" and "Unlock"); suspends from logind's "PrepareForSleep".
// Without a bus, or without these services, it simply never reports anything.
class SessionLockMonitor : public QObject
{
    Q_OBJECT

public:
    explicit SessionLockMonitor(QObject *parent = nullptr);

    bool screenLocked() const { return m_screenLocked; }
    bool sleeping() const { return m_sleeping; }

signals:
    void screenLockedChanged(bool locked);
    void sleepingChanged(bool sleeping);
    // The logind session this process belongs to has been found and its signals are followed.
    void sessionFound();

private slots:
    void screenSaverActiveChanged(bool active);
    void sessionLocked();
    void sessionUnlocked();
    void prepareForSleep(bool starting);

private:
    void setScreenLocked(bool locked);
    void sessionPathArrived(QDBusPendingCallWatcher *call);

    bool m_screenLocked = false;
    bool m_sleeping = false;
};
