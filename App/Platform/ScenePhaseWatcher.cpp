#include "ScenePhaseWatcher.h"

#include "AppState.h"

#include <QGuiApplication>

ScenePhaseWatcher::ScenePhaseWatcher(AppState &appState, QWindow *window, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_window(window)
{
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &ScenePhaseWatcher::applicationStateChanged);
}

void ScenePhaseWatcher::applicationStateChanged(Qt::ApplicationState state)
{
    if (!m_window || !m_window->isVisible())
        return;
    if (state == Qt::ApplicationActive)
        m_appState.sceneDidBecomeActive();
    else
        m_appState.sceneDidLeaveForeground();
}
