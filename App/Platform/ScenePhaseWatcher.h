#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

class AppState;
class SessionLockMonitor;

// Turns what happens to the main window and the session into the two halves of auto-lock on
// AppState. The application is in the foreground while its window is shown and not minimised, the
// session's screen is not locked and the machine is not going to sleep. Leaving it (minimising,
// closing to the tray, a screen lock, a suspend) calls sceneDidLeaveForeground(); coming back
// calls sceneDidBecomeActive(). A focus change to another application is neither: a window that
// is merely not front-most stays in the foreground, so a copied password can be pasted elsewhere.
// It reacts to changes only, never to the state found at start.
class ScenePhaseWatcher : public QObject
{
    Q_OBJECT

public:
    // session may be absent (no screen-lock or suspend reports); it must outlive the watcher.
    ScenePhaseWatcher(AppState &appState, QWindow *window, SessionLockMonitor *session = nullptr,
                      QObject *parent = nullptr);

    bool inForeground() const { return m_inForeground; }

private:
    bool computeForeground() const;
    void update();

    AppState &m_appState;
    QPointer<QWindow> m_window;
    QPointer<SessionLockMonitor> m_session;
    bool m_inForeground = false;
};
