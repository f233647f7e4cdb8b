#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class AppState;
class QAction;

// The menu-bar item: a tray icon (the application icon, a key) with the menu "打开 Vellumor", "立即锁定",
// "立即同步", "退出 Vellumor". Lock and sync are posted to the command centre while the main
// window is open (the vault home screen carries them out); with the window closed they act
// through AppState directly, so that they still work.
class TrayMenu : public QObject
{
    Q_OBJECT

public:
    struct Window
    {
        std::function<bool()> isOpen;
        std::function<void()> open; // show, raise and activate the main window
    };

    TrayMenu(AppState &appState, Window window, QObject *parent = nullptr);
    ~TrayMenu() override;

    // Whether the desktop has somewhere to show a tray icon.
    static bool available();
    // Shows the icon in the tray.
    void show();

    QMenu *menu() const { return m_menu.get(); }
    QAction *openAction() const { return m_open; }
    QAction *lockAction() const { return m_lock; }
    QAction *syncAction() const { return m_sync; }
    QAction *quitAction() const { return m_quit; }

    // The tray's icon: the application icon, whose symbol is the "key.fill" key.
    static QIcon keyIcon();

private:
    AppState &m_appState;
    Window m_window;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_icon = nullptr;
    QAction *m_open = nullptr;
    QAction *m_lock = nullptr;
    QAction *m_sync = nullptr;
    QAction *m_quit = nullptr;
};
