#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppState;

// The main window's model: which screen the vault phase calls for, the window's title and the menu
// commands. The window shows the setup wizard while no vault exists, the lock screen while vaults
// exist and none is open, the vault screens while one is open, and an error screen when the vault
// folder could not be used at start-up (then there is no AppState).
class RootModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState *appState READ appState WRITE setAppState NOTIFY appStateChanged)
    // "setup", "lock", "vault" or "error"; every change brings in a new screen with fresh state.
    Q_PROPERTY(QString screen READ screen NOTIFY screenChanged)
    // The vault folder that could not be used, for the error screen.
    Q_PROPERTY(
        QString failedVaultFolder READ failedVaultFolder WRITE setFailedVaultFolder NOTIFY failedVaultFolderChanged)

    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(QString fileMenuTitle READ fileMenuTitle CONSTANT)
    Q_PROPERTY(QString newEntryTitle READ newEntryTitle CONSTANT)
    Q_PROPERTY(QString newEntryShortcut READ newEntryShortcut CONSTANT)
    Q_PROPERTY(QString vaultMenuTitle READ vaultMenuTitle CONSTANT)
    Q_PROPERTY(QString lockTitle READ lockTitle CONSTANT)
    Q_PROPERTY(QString lockShortcut READ lockShortcut CONSTANT)
    Q_PROPERTY(QString syncTitle READ syncTitle CONSTANT)
    Q_PROPERTY(QString syncShortcut READ syncShortcut CONSTANT)

public:
    explicit RootModel(QObject *parent = nullptr);
    explicit RootModel(AppState *appState, QObject *parent = nullptr);

    AppState *appState() const { return m_appState; }
    void setAppState(AppState *appState);
    QString screen() const;
    const QString &failedVaultFolder() const { return m_failedVaultFolder; }
    void setFailedVaultFolder(const QString &folder);

    QString windowTitle() const { return QStringLiteral("Vellumor"); }
    QString fileMenuTitle() const { return QStringLiteral("文件"); }
    QString newEntryTitle() const { return QStringLiteral("新建条目"); }
    QString newEntryShortcut() const { return QStringLiteral("Ctrl+N"); }
    QString vaultMenuTitle() const { return QStringLiteral("保险库"); }
    QString lockTitle() const { return QStringLiteral("立即锁定"); }
    QString lockShortcut() const { return QStringLiteral("Ctrl+Shift+L"); }
    QString syncTitle() const { return QStringLiteral("立即同步"); }
    QString syncShortcut() const { return QStringLiteral("Ctrl+Shift+S"); }

    // The menu commands: each posts its notification to the command centre (no effect without AppState).
    Q_INVOKABLE void newEntry();
    Q_INVOKABLE void lock();
    Q_INVOKABLE void sync();

    // The view calls this when it has dropped a screen that showed secrets (the vault screens on
    // lock), passing any item of its own. On the next turn of the event loop the dropped items are
    // deleted and the QML engine collects its garbage, so that no script string keeps a copy of an
    // entry or of text typed into its fields; screensReleased follows.
    Q_INVOKABLE void releaseDroppedScreens(QObject *viewItem);

signals:
    void screensReleased();
    void appStateChanged();
    void screenChanged();
    void failedVaultFolderChanged();

private:
    QPointer<AppState> m_appState;
    QString m_failedVaultFolder;
    QMetaObject::Connection m_phaseConnection;
};
