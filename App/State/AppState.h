#pragma once

#include "BiometricEnrollmentQuery.h"
#include "Clock.h"
#include "Models/Timestamp.h"
#include "State/SyncRunner.h"
#include "Storage/VaultStore.h"
#include "VaultManager.h"
#include "Views/Seams/SyncRequests.h"
#include "Views/Seams/VaultServices.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class Clipboard;
class CommandCenter;
class QSettings;
class SecretStore;

// The one application-wide object: it owns the vault manager and the command centre, keeps the
// auto-lock setting and the time the application left the foreground, and runs every sync the
// screens ask for, one pending request at a time after a short delay so that bursts collapse
// into one. It publishes a one-line sync status. Everything here runs on the main thread.
class AppState : public QObject, public SyncRequests, public VaultServices
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("AppState is made once at start-up")
    Q_PROPERTY(VaultManager *vaultManager READ vaultManager CONSTANT)
    Q_PROPERTY(CommandCenter *commands READ commands CONSTANT)
    Q_PROPERTY(Clipboard *clipboard READ clipboard CONSTANT)
    Q_PROPERTY(QString vaultFolder READ vaultFolder CONSTANT)
    // The last sync failure; empty when the last sync succeeded or none has run.
    Q_PROPERTY(QString syncStatusLine READ syncStatusLineText NOTIFY syncStatusLineChanged)
    Q_PROPERTY(int autoLockMinutes READ autoLockMinutes WRITE setAutoLockMinutes NOTIFY autoLockMinutesChanged)
    Q_PROPERTY(bool syncConfigured READ syncConfigured NOTIFY syncConfiguredChanged)
    // The server address of the sync settings as written; empty when none is set.
    Q_PROPERTY(QString syncServerAddress READ syncServerAddress NOTIFY syncSettingsChanged)

public:
    static constexpr QStringView autoLockKey = u"vellumor.autolock";
    static constexpr QStringView syncFailedText = u"同步失败";

    using ManagerFactory
        = std::function<std::unique_ptr<VaultManager>(std::shared_ptr<VaultStore> store, QString deviceName,
                                                      const BiometricEnrollmentQuery &biometrics, const Clock &clock)>;

    // What AppState is built from. The pointers must outlive it.
    struct Environment
    {
        // The vault folder; empty: the default folder (none when that cannot be determined).
        QString vaultFolder;
        std::function<std::expected<QString, StoreError>()> defaultFolder = &VaultStore::defaultDirectory;
        QString deviceName;
        QSettings *settings = nullptr; // the per-user defaults (required)
        const Clock *clock = &Clock::system();
        const BiometricEnrollmentQuery *biometrics = &BiometricEnrollmentQuery::none();
        // The sync machinery until sync settings are loaded or applied.
        std::shared_ptr<SyncRunner> sync = SyncRunner::notConfigured();
        // Where the sync token is kept; absent: sync settings are neither loaded nor stored.
        SecretStore *secrets = nullptr;
        // The sync machinery for loaded or applied sync settings.
        std::function<std::shared_ptr<SyncRunner>(const SyncSettings &)> makeSyncRunner = &SyncRunner::forSettings;
        // Where the screens copy to; locking leaves it alone (its copies clear after their own delay). May be absent.
        Clipboard *clipboard = nullptr;
        ManagerFactory makeManager; // empty: a plain VaultManager
        std::chrono::milliseconds unlockSyncDelay {300};
        std::chrono::milliseconds editSyncDelay {2000};
    };

    // The folder the vaults will live in for this environment; empty when there is none.
    static QString resolveVaultFolder(const Environment &environment);
    // Fails when the vault store cannot be made on the folder (folderUnavailable).
    [[nodiscard]] static std::expected<std::unique_ptr<AppState>, StoreError> create(Environment environment);
    ~AppState() override;

    VaultManager *vaultManager() const override { return m_manager.get(); }
    CommandCenter *commands() const { return m_commands; }
    Clipboard *clipboard() const { return m_environment.clipboard; }
    SecretClipboard *secretClipboard() const override;
    MenuCommands *menuCommands() const override;
    const QString &vaultFolder() const { return m_vaultFolder; }
    // The clock the application reads the current time from.
    const Clock &clock() const { return *m_environment.clock; }

    const std::optional<QString> &syncStatusLine() const { return m_syncStatusLine; }
    QString syncStatusLineText() const override { return m_syncStatusLine.value_or(QString()); }

    // Stored under "vellumor.autolock" on every assignment, also of the current value.
    int autoLockMinutes() const { return m_autoLockMinutes; }
    void setAutoLockMinutes(int minutes);

    bool syncConfigured() const override { return m_sync->isConfigured(); }
    // Swaps the sync machinery, for instance once the sync settings are loaded or saved.
    void setSyncRunner(std::shared_ptr<SyncRunner> runner);

    const SyncSettings &syncSettings() const { return m_syncSettings; }
    QString syncServerAddress() const { return m_syncSettings.serverURLString; }
    // Reads the stored sync settings (the token from the secret store) and switches sync to them.
    [[nodiscard]] QCoro::Task<> loadSyncSettings();
    // Takes the settings for this run and switches sync to them at once, then stores them. Gives false
    // when the secret store refused the token: the settings still hold until the application quits, but
    // are stored switched off and without the token.
    [[nodiscard]] QCoro::Task<bool> applySyncSettings(SyncSettings settings);
    // The last save of the sync settings could not keep the token: it lasts only for this run.
    bool syncTokenNotKept() const { return m_syncTokenNotKept; }

    std::optional<Timestamp> backgroundedAt() const { return m_backgroundedAt; }

    // The application left the foreground (inactive or hidden): remember when, and lock at once
    // when the auto-lock delay is 0.
    Q_INVOKABLE void sceneDidLeaveForeground();
    // The application is active again: lock if it stayed away longer than the delay, then sync.
    Q_INVOKABLE void sceneDidBecomeActive();

    // A sync after the short delay, only while a vault is open (after an unlock, on return).
    Q_INVOKABLE void triggerSync();
    // A sync after the edit delay; edits within it collapse into one sync after the last.
    Q_INVOKABLE void scheduleSyncAfterEdit() override;
    // Whether a delayed sync is waiting.
    bool syncPending() const { return m_syncDelay.isActive(); }

    // One sync now, when a server is configured; sets the status line from its outcome.
    [[nodiscard]] QCoro::Task<> performSync();
    // performSync() started without waiting for it (menus, tray, buttons).
    Q_INVOKABLE void syncNow() override;
    QList<QMetaObject::Connection> watchSyncState(QObject *receiver, std::function<void()> changed) override;
    // Locks the open vault (tray command with no window open).
    Q_INVOKABLE void lockNow();

signals:
    void syncStatusLineChanged();
    void autoLockMinutesChanged();
    void syncConfiguredChanged();
    void syncSettingsChanged();

private:
    AppState(Environment environment, QString vaultFolder, std::shared_ptr<VaultStore> store);

    bool vaultOpen() const;
    void scheduleSync(std::chrono::milliseconds delay);
    void setSyncStatusLine(std::optional<QString> line);
    void useSyncSettings(SyncSettings settings);
    static int readAutoLockMinutes(const QSettings &settings);

    Environment m_environment;
    QString m_vaultFolder;
    std::unique_ptr<VaultManager> m_manager;
    std::shared_ptr<SyncRunner> m_sync;
    SyncSettings m_syncSettings;
    CommandCenter *m_commands = nullptr;
    std::optional<QString> m_syncStatusLine;
    int m_autoLockMinutes = 0;
    std::optional<Timestamp> m_backgroundedAt;
    bool m_syncTokenNotKept = false;
    // The one pending sync request; restarting it replaces the older request.
    QTimer m_syncDelay;
};
