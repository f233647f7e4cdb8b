/*
 * Folds window visibility, screen lock and sleep into one flag and tells AppState when it flips.
 * All the connected signals lead to update(), which asks computeForeground() for the whole state
 * again. A destroyed window counts as background, a missing session as unlocked and awake.
 */
#include "Platform/ScenePhaseWatcher.h"

#include "Platform/SessionLockMonitor.h"
#include "State/AppState.h"

ScenePhaseWatcher::ScenePhaseWatcher(AppState &appState, QWindow *window, SessionLockMonitor *session, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_window(window)
    , m_session(session)
{
    m_inForeground = computeForeground();
    if (m_window)
        connect(m_window, &QWindow::visibilityChanged, this, &ScenePhaseWatcher::update);
    if (m_session) {
        connect(m_session, &SessionLockMonitor::screenLockedChanged, this, &ScenePhaseWatcher::update);
        connect(m_session, &SessionLockMonitor::sleepingChanged, this, &ScenePhaseWatcher::update);
    }
}

bool ScenePhaseWatcher::computeForeground() const
{
    if (!m_window)
        return false;
    const QWindow::Visibility visibility = m_window->visibility();
    if (visibility == QWindow::Hidden || visibility == QWindow::Minimized)
        return false;
    return !m_session || (!m_session->screenLocked() && !m_session->sleeping());
}

void ScenePhaseWatcher::update()
{
    const bool now = computeForeground();
    // One absence can raise several signals: if the screen locks and the machine then sleeps, only
    // the first is passed on, and the return waits until both have ended.
    if (now == m_inForeground)
        return;
    m_inForeground = now;
    if (now)
        m_appState.sceneDidBecomeActive();
    else
        m_appState.sceneDidLeaveForeground();
}
