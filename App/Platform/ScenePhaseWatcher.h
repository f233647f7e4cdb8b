#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

class AppState;

// Turns the application's state changes into the two halves of auto-lock on AppState: leaving the
// foreground (inactive, hidden or suspended) and becoming active again. It reacts to changes only,
// never to the state found at start, and only while the main window is shown: closing the window
// neither locks the vault nor counts as leaving.
class ScenePhaseWatcher : public QObject
{
    Q_OBJECT

public:
    ScenePhaseWatcher(AppState &appState, QWindow *window, QObject *parent = nullptr);

    // What happens on a change to state; connected to QGuiApplication::applicationStateChanged.
    void applicationStateChanged(Qt::ApplicationState state);

private:
    AppState &m_appState;
    QPointer<QWindow> m_window;
};
