/*
 * Ties the vault manager, the sync runner and the stored settings together for the screens.
 * create() opens the store first and builds the object only if that worked. Foreground changes and
 * edits feed one single-shot timer, whose timeout leads through syncNow() to performSync(), which
 * turns the outcome into the status line. The coroutines can outlive this object, so after each
 * wait they check a QPointer before touching members.
 */
#include "State/AppState.h"

#include "Platform/Clipboard.h"
#include "Platform/CommandCenter.h"
#include "SyncErrorText.h"

#include <QPointer>
#include <QSettings>

QString AppState::resolveVaultFolder(const Environment &environment)
{
    if (!environment.vaultFolder.isEmpty())
        return environment.vaultFolder;
    if (environment.defaultFolder) {
        if (auto folder = environment.defaultFolder())
            return *folder;
    }
    // No stand-in folder: vaults in a shared temporary folder would be open to every other user and
    // gone after a restart. Creation then fails and the start-up error screen says so.
    return {};
}

std::expected<std::unique_ptr<AppState>, StoreError> AppState::create(Environment environment)
{
    Q_ASSERT(environment.settings);
    QString folder = resolveVaultFolder(environment);
    auto store = VaultStore::open(folder);
    if (!store)
        return std::unexpected(store.error());
    // The constructor is private, so std::make_unique cannot call it.
    return std::unique_ptr<AppState>(new AppState(std::move(environment), std::move(folder), std::move(*store)));
}

// The initialisers read m_environment, not the moved-from parameter; this works because
// m_environment is declared before the members that use it.
AppState::AppState(Environment environment, QString vaultFolder, std::shared_ptr<VaultStore> store)
    : m_environment(std::move(environment))
    , m_vaultFolder(std::move(vaultFolder))
    , m_sync(m_environment.sync ? m_environment.sync : SyncRunner::notConfigured())
    , m_commands(new CommandCenter(this))
{
    if (m_environment.makeManager) {
        m_manager = m_environment.makeManager(std::move(store), m_environment.deviceName, *m_environment.biometrics,
                                              *m_environment.clock);
    } else {
        m_manager = std::make_unique<VaultManager>(std::move(store), m_environment.deviceName,
                                                   *m_environment.biometrics, *m_environment.clock);
    }
    m_manager->setSyncMessageWording(SyncErrorText::message);
    m_autoLockMinutes = readAutoLockMinutes(*m_environment.settings);

    m_syncDelay.setSingleShot(true);
    connect(&m_syncDelay, &QTimer::timeout, this, &AppState::syncNow);
}

AppState::~AppState() = default;

// Gives 0 for a missing or unusable value, and 0 means locking as soon as the application leaves
// the foreground. Text "5" or " 5 " gives 5, while "2.5" gives 0.
int AppState::readAutoLockMinutes(const QSettings &settings)
{
    const QVariant value = settings.value(autoLockKey.toString());
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        bool ok = false;
        const int minutes = value.toInt(&ok);
        return ok ? minutes : 0;
    }
    case QMetaType::QString: {
        // Text-based settings files keep every value as text: an integer is text that reads
        // wholly as one; anything else (a word, a fraction, a flag) counts as absent.
        bool ok = false;
        const int minutes = value.toString().trimmed().toInt(&ok);
        return ok ? minutes : 0;
    }
    default:
        return 0;
    }
}

void AppState::setAutoLockMinutes(int minutes)
{
    m_environment.settings->setValue(autoLockKey.toString(), minutes);
    if (m_autoLockMinutes == minutes)
        return;
    m_autoLockMinutes = minutes;
    emit autoLockMinutesChanged();
}

void AppState::setSyncRunner(std::shared_ptr<SyncRunner> runner)
{
    const bool wasConfigured = syncConfigured();
    m_sync = runner ? std::move(runner) : SyncRunner::notConfigured();
    // Replacing one configured runner with another changes nothing that listeners of this signal
    // can read, so it stays silent.
    if (wasConfigured != syncConfigured())
        emit syncConfiguredChanged();
}

bool AppState::vaultOpen() const
{
    return m_manager->phase() == VaultManager::Phase::unlocked;
}

void AppState::sceneDidLeaveForeground()
{
    // Each call overwrites the time, so after several calls in a row the absence counts from the
    // last one.
    m_backgroundedAt = m_environment.clock->now();
    if (m_autoLockMinutes == 0 && vaultOpen())
        m_manager->lock();
}

void AppState::sceneDidBecomeActive()
{
    if (m_autoLockMinutes > 0 && m_backgroundedAt) {
        const double elapsed = m_environment.clock->now().secondsSinceEpoch - m_backgroundedAt->secondsSinceEpoch;
        // The delay must be exceeded: with 5 minutes, 300 seconds away keeps the vault open and
        // 301 locks it.
        if (elapsed > double(m_autoLockMinutes) * 60 && vaultOpen())
            m_manager->lock();
    }
    // Forgetting the time keeps a second activation, without a departure in between, from locking
    // on an old absence. The sync request comes after the lock decision because it depends on
    // whether the vault is still open.
    m_backgroundedAt.reset();
    triggerSync();
}

void AppState::triggerSync()
{
    if (!vaultOpen())
        return;
    scheduleSync(m_environment.unlockSyncDelay);
}

void AppState::scheduleSyncAfterEdit()
{
    scheduleSync(m_environment.editSyncDelay);
}

// Both delays share one timer, so the latest request decides, even if it is the shorter one. With
// the default delays, an edit at 0 ms is due at 2000 ms; a triggerSync() at 100 ms moves the sync
// to 400 ms.
void AppState::scheduleSync(std::chrono::milliseconds delay)
{
    // start() on a running timer restarts it: the older request is dropped, never queued.
    m_syncDelay.start(delay);
}

void AppState::useSyncSettings(SyncSettings settings)
{
    // Compared before the move replaces the old settings. The runner is rebuilt even for equal
    // settings, and the new settings are in place before either signal goes out.
    const bool changed = settings != m_syncSettings;
    m_syncSettings = std::move(settings);
    if (m_environment.makeSyncRunner)
        setSyncRunner(m_environment.makeSyncRunner(m_syncSettings));
    if (changed)
        emit syncSettingsChanged();
}

QCoro::Task<> AppState::loadSyncSettings()
{
    if (!m_environment.secrets)
        co_return;
    const QPointer<AppState> self(this);
    SyncSettings loaded = co_await SyncSettings::load(*m_environment.settings, *m_environment.secrets);
    if (self)
        useSyncSettings(std::move(loaded));
}

QCoro::Task<bool> AppState::applySyncSettings(SyncSettings settings)
{
    // Passed as a copy because the save below still needs the settings.
    useSyncSettings(settings);
    if (!m_environment.secrets)
        co_return true;
    // The settings object and the secret store outlive this object (Environment), so the save may
    // finish after it is gone.
    const QPointer<AppState> self(this);
    const auto stored = co_await settings.save(*m_environment.settings, *m_environment.secrets);
    if (self)
        m_syncTokenNotKept = !stored.has_value() && !settings.token.isEmpty();
    // Uses only the coroutine's own values, since this object may be gone. A failed save gives
    // false only when there was a token to keep.
    co_return stored.has_value() || settings.token.isEmpty();
}

QCoro::Task<> AppState::performSync()
{
    // This shared pointer keeps the runner alive if setSyncRunner() swaps m_sync while the run is
    // suspended. Without a configured runner the status line stays as it was.
    const std::shared_ptr<SyncRunner> runner = m_sync;
    if (!runner->isConfigured())
        co_return;
    const QPointer<AppState> self(this);
    VaultManager &manager = *m_manager;
    auto run = runner->run(manager);
    const bool succeeded = co_await run;
    if (!self)
        co_return;
    if (succeeded)
        setSyncStatusLine(std::nullopt);
    else
        setSyncStatusLine(m_manager->syncMessage().value_or(syncFailedText.toString()));
}

void AppState::syncNow()
{
    // The task runs on by itself; it checks that this object still exists when it resumes.
    [[maybe_unused]] auto task = performSync();
}

QList<QMetaObject::Connection> AppState::watchSyncState(QObject *receiver, std::function<void()> changed)
{
    // With receiver as the context object, Qt drops both connections when it is destroyed; the
    // returned handles allow disconnecting earlier.
    return {
        connect(this, &AppState::syncStatusLineChanged, receiver, changed),
        connect(this, &AppState::syncConfiguredChanged, receiver, changed),
    };
}

SecretClipboard *AppState::secretClipboard() const
{
    return m_environment.clipboard;
}

MenuCommands *AppState::menuCommands() const
{
    return m_commands;
}

void AppState::lockNow()
{
    m_manager->lock();
}

void AppState::setSyncStatusLine(std::optional<QString> line)
{
    // The same failure twice in a row notifies listeners once.
    if (m_syncStatusLine == line)
        return;
    m_syncStatusLine = std::move(line);
    emit syncStatusLineChanged();
}
