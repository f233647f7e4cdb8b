/*
 * Builds the tray menu once, in the constructor, and creates the tray icon only when it is first
 * shown. The menu and its actions therefore exist and can be triggered without any icon. Lock and
 * sync ask the window callbacks at the moment of the click which route to take, so the choice
 * follows the window's current state.
 */
#include "Platform/TrayMenu.h"

#include "Platform/AppIcon.h"
#include "Platform/CommandCenter.h"
#include "State/AppState.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>

TrayMenu::TrayMenu(AppState &appState, Window window, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_window(std::move(window))
    , m_menu(std::make_unique<QMenu>())
{
    m_open = m_menu->addAction(QStringLiteral("打开 Vellumor"));
    m_menu->addSeparator();
    m_lock = m_menu->addAction(QStringLiteral("立即锁定"));
    m_lock->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+L")));
    m_sync = m_menu->addAction(QStringLiteral("立即同步"));
    m_menu->addSeparator();
    m_quit = m_menu->addAction(QStringLiteral("退出 Vellumor"));
    m_menu->setAccessibleName(QStringLiteral("Vellumor"));

    // Calling an empty std::function throws, so each callback is tested first; a missing isOpen
    // counts as a closed window.
    connect(m_open, &QAction::triggered, this, [this] {
        if (m_window.open)
            m_window.open();
    });
    connect(m_lock, &QAction::triggered, this, [this] {
        if (m_window.isOpen && m_window.isOpen())
            m_appState.commands()->postLock();
        else
            m_appState.lockNow();
    });
    connect(m_sync, &QAction::triggered, this, [this] {
        if (m_window.isOpen && m_window.isOpen())
            m_appState.commands()->postSync();
        else
            m_appState.syncNow();
    });
    // Queued, so quitting starts from the event loop after the menu has finished handling the
    // click.
    connect(m_quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

TrayMenu::~TrayMenu() = default;

bool TrayMenu::available()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayMenu::show()
{
    // Later calls reuse the icon, so the activated signal is connected once and a click opens the
    // window once.
    if (!m_icon) {
        m_icon = new QSystemTrayIcon(keyIcon(), this);
        m_icon->setToolTip(QStringLiteral("Vellumor"));
        m_icon->setContextMenu(m_menu.get());
        // A plain click opens the window, as on most desktops' tray items.
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && m_window.open)
                m_window.open();
        });
    }
    m_icon->show();
}

QIcon TrayMenu::keyIcon()
{
    // The application icon: its coloured square keeps the key readable on light and dark panels alike.
    return AppIcon::icon();
}
