#include "AppFixture.h"
#include "Await.h"
#include "ManualScheduler.h"
#include "Platform/Clipboard.h"
#include "Storage/InMemorySecretStore.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

using Phase = VaultManager::Phase;

// AppState over a temporary folder, with a fixed clock and sync delays of 50 ms (unlock) and
// 300 ms (edit).
class tst_AppState : public QObject
{
    Q_OBJECT

private slots:
    // construction
    void theManagerStartsOnTheFolderGiven();
    void noFolderStandsInForAMissingDefault();
    void anUnusableFolderFailsCreation();
    void autoLockMinutesIsRead_data();
    void autoLockMinutesIsRead();
    void autoLockMinutesIsStoredOnEveryAssignment();

    // auto-lock
    void leavingTheForegroundLocksAtOnceWithZero();
    void comingBackLocksOnlyAfterTheDelay_data();
    void comingBackLocksOnlyAfterTheDelay();
    void lockingLeavesTheClipboardToItsOwnDelay();

    // sync scheduling
    void noSyncWhileNoVaultIsOpen();
    void comingBackWithAnOpenVaultSyncsAfterTheShortDelay();
    void editsInQuickSuccessionSyncOnceAfterTheLast();
    void anEditReplacesThePendingUnlockSync();
    void syncFailuresSetTheStatusLine_data();
    void syncFailuresSetTheStatusLine();
    void nothingChangesWhileSyncIsOff();
    void aCancelledRunStillReportsWhenItEnds();
    void syncSettingsAreAppliedStoredAndLoaded();

private:
    // A fixture with one quick vault, opened.
    static std::unique_ptr<AppFixture>
    unlockedFixture(int autoLockMinutes = 0, std::chrono::milliseconds editDelay = std::chrono::milliseconds(300));
};

// The auto-lock value and the vault are written first, so that the AppState finds both when it is
// built; only then is there a manager that can unlock.
std::unique_ptr<AppFixture> tst_AppState::unlockedFixture(int autoLockMinutes, std::chrono::milliseconds editDelay)
{
    auto fixture = std::make_unique<AppFixture>();
    fixture->settings->setValue(QStringLiteral("vellumor.autolock"), autoLockMinutes);
    fixture->addQuickVault(QStringLiteral("hunter22"));
    auto environment = fixture->environment();
    environment.editSyncDelay = editDelay;
    fixture->start(environment);
    // This goes straight to the manager. Tests that count sync runs request them from the AppState
    // afterwards, so their count begins at 0.
    fixture->unlock(QStringLiteral("hunter22"));
    return fixture;
}

void tst_AppState::theManagerStartsOnTheFolderGiven()
{
    AppFixture fixture;
    AppState &state = fixture.start();
    QCOMPARE(state.vaultFolder(), fixture.vaultFolder());
    // The fixture only names this folder and does not make it, so it must have been made while the
    // AppState was created.
    QVERIFY(QDir(fixture.vaultFolder()).exists());
    QCOMPARE(state.vaultManager()->phase(), Phase::needsSetup);
    QCOMPARE(state.vaultManager()->deviceName(), QStringLiteral("Test Mac"));
    QCOMPARE(state.syncStatusLine(), std::nullopt);
    QCOMPARE(state.backgroundedAt(), std::nullopt);
}

void tst_AppState::noFolderStandsInForAMissingDefault()
{
    AppFixture fixture;
    auto environment = fixture.environment();
    // An empty folder makes resolveVaultFolder() ask defaultFolder instead, which fails here.
    environment.vaultFolder.clear();
    environment.defaultFolder = [] {
        return std::expected<QString, StoreError>(std::unexpected(StoreError::folderUnavailable));
    };
    // Not the temporary folder: creation fails, so the start-up error screen is shown.
    QCOMPARE(AppState::resolveVaultFolder(environment), QString());
    const auto created = AppState::create(environment);
    QVERIFY(!created);
    QCOMPARE(created.error(), StoreError::folderUnavailable);
    // Looks at the top level of the system's temporary folder, where a substitute vault would lie
    // if one had been made there.
    QVERIFY(QDir(QDir::tempPath()).entryList({QStringLiteral("*.vault")}, QDir::Files).isEmpty());

    // The same empty folder again, now with a default that works: its path is taken as it is.
    environment.defaultFolder = [&fixture] {
        return std::expected<QString, StoreError>(fixture.vaultFolder());
    };
    QCOMPARE(AppState::resolveVaultFolder(environment), fixture.vaultFolder());
}

void tst_AppState::anUnusableFolderFailsCreation()
{
    AppFixture fixture;
    QFile blocker(fixture.directory.filePath(QStringLiteral("file")));
    // Opening for writing creates the file. It has to exist, since a path below a missing name
    // could simply be created as folders.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto environment = fixture.environment();
    // A plain file cannot contain a folder, so this fails for each user, whatever the permissions
    // are. A write-protected folder would not stop a privileged user.
    environment.vaultFolder = blocker.fileName() + QStringLiteral("/Vaults"); // below a plain file

    const auto created = AppState::create(environment);
    QVERIFY(!created);
    QCOMPARE(created.error(), StoreError::folderUnavailable);
}

// Whole numbers count, whether stored as a number or as text, and a negative one is kept. Anything
// else is treated like a missing value and gives 0, the setting that locks as soon as the
// application leaves the foreground.
void tst_AppState::autoLockMinutesIsRead_data()
{
    QTest::addColumn<QVariant>("stored"); // invalid: absent
    QTest::addColumn<int>("expected");

    QTest::newRow("absent") << QVariant() << 0;
    QTest::newRow("integer") << QVariant(5) << 5;
    QTest::newRow("integer as text") << QVariant(QStringLiteral("15")) << 15;
    QTest::newRow("negative") << QVariant(-1) << -1;
    QTest::newRow("word") << QVariant(QStringLiteral("soon")) << 0;
    // Neither cut to 2 nor rounded to 3: a value that is not a whole number is not used at all.
    QTest::newRow("fraction") << QVariant(2.5) << 0;
    QTest::newRow("flag") << QVariant(true) << 0;
    QTest::newRow("list") << QVariant(QStringList {QStringLiteral("1"), QStringLiteral("5")}) << 0;
}

void tst_AppState::autoLockMinutesIsRead()
{
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    AppFixture fixture;
    // The "absent" row writes nothing, so the key is really missing and not stored with an empty
    // value.
    if (stored.isValid()) {
        fixture.settings->setValue(QStringLiteral("vellumor.autolock"), stored);
        fixture.settings->sync();
        // Read back through a fresh settings object, as the next start would.
        fixture.settings = std::make_unique<QSettings>(fixture.settingsFile(), QSettings::IniFormat);
    }
    QCOMPARE(fixture.start().autoLockMinutes(), expected);
}

void tst_AppState::autoLockMinutesIsStoredOnEveryAssignment()
{
    AppFixture fixture;
    AppState &state = fixture.start();
    QSignalSpy changed(&state, &AppState::autoLockMinutesChanged);

    state.setAutoLockMinutes(5);
    QCOMPARE(changed.size(), 1);
    // Taking the key out behind the AppState's back lets the last check tell a new write from a
    // value left over from the first assignment.
    fixture.settings->remove(QStringLiteral("vellumor.autolock"));
    state.setAutoLockMinutes(5); // the same value: stored again, nobody notified
    QCOMPARE(changed.size(), 1);
    QCOMPARE(fixture.settings->value(QStringLiteral("vellumor.autolock")).toInt(), 5);
}

void tst_AppState::leavingTheForegroundLocksAtOnceWithZero()
{
    auto fixture = unlockedFixture(0);
    // The clock stands still, so the recorded time can be compared exactly.
    fixture->clock.set(1'750'000'100);

    fixture->appState->sceneDidLeaveForeground();

    QCOMPARE(fixture->manager().phase(), Phase::locked);
    // The time is recorded even though the vault was locked at once and no delay has to be
    // measured.
    QCOMPARE(fixture->appState->backgroundedAt(), Timestamp::fromSeconds(1'750'000'100));
}

// The vault locks only when the time away is longer than the setting. For 1 minute the limit is 60
// s: 59 and 60 keep the vault open, 61 locks it.
void tst_AppState::comingBackLocksOnlyAfterTheDelay_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<double>("away");
    QTest::addColumn<bool>("locked");

    QTest::newRow("1 min, 59 s") << 1 << 59.0 << false;
    QTest::newRow("1 min, exactly 60 s") << 1 << 60.0 << false;
    QTest::newRow("1 min, 61 s") << 1 << 61.0 << true;
    QTest::newRow("15 min, 14 min") << 15 << 840.0 << false;
    QTest::newRow("15 min, 16 min") << 15 << 960.0 << true;
    // A negative setting switches the check off, so even a whole day, 86400 s, leaves the vault
    // open.
    QTest::newRow("negative: never") << -1 << 86400.0 << false;
}

void tst_AppState::comingBackLocksOnlyAfterTheDelay()
{
    QFETCH(int, minutes);
    QFETCH(double, away);
    QFETCH(bool, locked);
    auto fixture = unlockedFixture(minutes);
    AppState &state = *fixture->appState;

    fixture->clock.set(1'750'000'000);
    state.sceneDidLeaveForeground();
    QCOMPARE(fixture->manager().phase(), Phase::unlocked); // the time check runs only on return
    // The clock jumps by the time away, so 16 minutes take no real time.
    fixture->clock.set(1'750'000'000 + away);
    state.sceneDidBecomeActive();

    QCOMPARE(fixture->manager().phase(), locked ? Phase::locked : Phase::unlocked);
    // Returning clears the recorded time whether or not the vault was locked, so a later
    // activation is not measured against an old departure.
    QCOMPARE(state.backgroundedAt(), std::nullopt);
}

void tst_AppState::lockingLeavesTheClipboardToItsOwnDelay()
{
    AppFixture fixture;
    // Holds delayed calls back until the test fires them, so the 60 seconds need no waiting.
    ManualScheduler scheduler;
    Clipboard clipboard(QGuiApplication::clipboard(), scheduler);
    auto environment = fixture.environment();
    environment.clipboard = &clipboard;
    fixture.addQuickVault(QStringLiteral("hunter22"));
    fixture.start(environment);
    fixture.unlock(QStringLiteral("hunter22"));

    clipboard.copy(QStringLiteral("the password"), 60);
    // Locks by both ways in turn, the direct call and the loss of the foreground; the vault is
    // unlocked again in between so that the second one has something to lock.
    fixture.appState->lockNow();
    fixture.unlock(QStringLiteral("hunter22"));
    fixture.appState->sceneDidLeaveForeground(); // auto-lock 0: locks at once
    QCOMPARE(fixture.manager().phase(), Phase::locked);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("the password"));

    // Its 60 seconds end: only now is it cleared.
    QCOMPARE(scheduler.delayed().size(), 1);
    // Neither lock shortened the delay given to copy().
    QCOMPARE(scheduler.delayed().constFirst().delay, std::chrono::milliseconds(60'000));
    scheduler.fire(0);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());
}

void tst_AppState::noSyncWhileNoVaultIsOpen()
{
    AppFixture fixture;
    fixture.addQuickVault(QStringLiteral("hunter22"));
    AppState &state = fixture.start();

    // Tries coming back to the foreground as well as a direct request; the vault exists on disk
    // but has not been opened.
    state.sceneDidLeaveForeground();
    state.sceneDidBecomeActive();
    state.triggerSync();

    // Nothing may even be waiting; the pause below then shows that nothing runs later either.
    QVERIFY(!state.syncPending());
    QTest::qWait(200); // four times the delay
    QCOMPARE(fixture.sync->runs, 0);
}

void tst_AppState::comingBackWithAnOpenVaultSyncsAfterTheShortDelay()
{
    auto fixture = unlockedFixture(5);
    // The application has not left the foreground before, so there is no time away to check and
    // only the sync request remains.
    fixture->appState->sceneDidBecomeActive();
    QCOMPARE(fixture->sync->runs, 0); // not at once
    QTRY_COMPARE_WITH_TIMEOUT(fixture->sync->runs, 1, 10000);
    QCOMPARE(fixture->sync->phases.constFirst(), Phase::unlocked);
}

void tst_AppState::editsInQuickSuccessionSyncOnceAfterTheLast()
{
    // Edits 200 ms apart under a 600 ms delay: together they span longer than the delay, so a
    // request that did not replace the pending one would sync before the last edit.
    auto fixture = unlockedFixture(0, std::chrono::milliseconds(600));
    AppState &state = *fixture->appState;
    // The order of events tells whether the sync came after the last edit.
    QStringList events;
    fixture->sync->beforeAnswer = [&events](VaultManager &) {
        events.append(QStringLiteral("sync"));
    };

    // The edits fall at about 0, 200, 400, 600 and 800 ms. Each one moves the run to 600 ms after
    // itself, so it is due at about 1400 ms. Without the replacement the first edit's request
    // would run at 600 ms, ahead of the edit at 800 ms.
    for (int edit = 0; edit < 5; ++edit) {
        if (edit > 0)
            QTest::qWait(200);
        state.scheduleSyncAfterEdit();
        events.append(QStringLiteral("edit"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(fixture->sync->runs, 1, 10000);
    QTest::qWait(1200); // twice the delay: no second run follows
    QCOMPARE(fixture->sync->runs, 1);
    // The braces hold a size and a value, since 5 does not convert to a string: the expected list
    // is five times "edit", then one "sync".
    QCOMPARE(events, (QStringList {5, QStringLiteral("edit")} << QStringLiteral("sync")));
}

void tst_AppState::anEditReplacesThePendingUnlockSync()
{
    auto fixture = unlockedFixture(0, std::chrono::milliseconds(600));
    AppState &state = *fixture->appState;

    state.triggerSync(); // 50 ms
    state.scheduleSyncAfterEdit(); // 600 ms, replacing it

    // Lies between the two delays: a run seen by now could only come from the 50 ms request, which
    // must be gone.
    QTest::qWait(300); // long past the unlock's delay
    QCOMPARE(fixture->sync->runs, 0);
    QTRY_COMPARE_WITH_TIMEOUT(fixture->sync->runs, 1, 10000);
    // Waits twice the edit delay, long enough for a second run to show up if both requests had
    // survived.
    QTest::qWait(1200);
    QCOMPARE(fixture->sync->runs, 1);
}

void tst_AppState::syncFailuresSetTheStatusLine_data()
{
    QTest::addColumn<QString>("managerMessage"); // empty: none
    QTest::addColumn<QString>("line");
    QTest::newRow("without a message") << QString() << QStringLiteral("同步失败");
    QTest::newRow("with the manager's message")
        << QStringLiteral("服务器拒绝了 Token") << QStringLiteral("服务器拒绝了 Token");
}

void tst_AppState::syncFailuresSetTheStatusLine()
{
    QFETCH(QString, managerMessage);
    QFETCH(QString, line);
    auto fixture = unlockedFixture();
    AppState &state = *fixture->appState;
    QSignalSpy changed(&state, &AppState::syncStatusLineChanged);

    fixture->sync->succeeds = false;
    fixture->sync->beforeAnswer = [managerMessage](VaultManager &manager) {
        manager.syncStatus().setSyncMessage(managerMessage.isEmpty() ? std::nullopt : std::optional(managerMessage));
    };
    state.syncNow();
    QTRY_COMPARE_WITH_TIMEOUT(state.syncStatusLine(), std::optional(line), 10000);
    QCOMPARE(state.syncStatusLineText(), line);

    fixture->sync->succeeds = true;
    state.syncNow();
    QTRY_COMPARE_WITH_TIMEOUT(state.syncStatusLine(), std::nullopt, 10000);
    QCOMPARE(changed.size(), 2);
}

void tst_AppState::nothingChangesWhileSyncIsOff()
{
    auto fixture = unlockedFixture();
    AppState &state = *fixture->appState;
    fixture->sync->succeeds = false;
    // Puts a failure on the status line first, so that there is something the switched-off sync
    // could wrongly clear.
    state.syncNow();
    QTRY_COMPARE_WITH_TIMEOUT(state.syncStatusLine(), std::optional(QStringLiteral("同步失败")), 10000);

    fixture->sync->configured = false;
    // If the runner were asked despite being off, it would succeed and clear the line, and the
    // last check would notice.
    fixture->sync->succeeds = true;
    bool finished = false;
    // performSync() must come to an end even when it has nothing to run; the flag shows that it
    // did before the counts are compared.
    QCoro::connect(state.performSync(), &state, [&finished] { finished = true; });
    QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);

    // Still the one run from the beginning of the test.
    QCOMPARE(fixture->sync->runs, 1);
    QCOMPARE(state.syncStatusLine(), std::optional(QStringLiteral("同步失败")));
}

void tst_AppState::aCancelledRunStillReportsWhenItEnds()
{
    auto fixture = unlockedFixture();
    AppState &state = *fixture->appState;
    fixture->sync->succeeds = false;
    fixture->sync->duration = std::chrono::milliseconds(400);

    state.triggerSync(); // runs after 50 ms and takes 400 ms
    QTRY_COMPARE_WITH_TIMEOUT(fixture->sync->runs, 1, 10000);
    // Made when the first run has just begun, with about 400 ms of it left. The edit delay is 300
    // ms, so the new request falls due before the first run ends.
    state.scheduleSyncAfterEdit(); // a newer request while the first is still syncing

    // The first run's failure has to reach the status line although a newer request has taken its
    // place, and the newer request must still get its own run.
    QTRY_COMPARE_WITH_TIMEOUT(state.syncStatusLine(), std::optional(QStringLiteral("同步失败")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(fixture->sync->runs, 2, 10000);
}

void tst_AppState::syncSettingsAreAppliedStoredAndLoaded()
{
    AppFixture fixture;
    InMemorySecretStore secrets;
    // Records the settings for which a runner is requested, across both starts of the AppState.
    QList<SyncSettings> runnersMade;
    auto environment = fixture.environment();
    environment.secrets = &secrets;
    // Replaces the real runner. The new one is configured exactly when its settings are, so
    // syncConfigured() can be followed without a server.
    environment.makeSyncRunner = [&](const SyncSettings &settings) {
        runnersMade.append(settings);
        auto runner = std::make_shared<ScriptedSyncRunner>();
        runner->configured = settings.isConfigured();
        return runner;
    };
    AppState &state = fixture.start(environment);
    QSignalSpy changed(&state, &AppState::syncSettingsChanged);

    const SyncSettings entered {QStringLiteral("https://127.0.0.1:8484"), QStringLiteral("令牌-token"),
                                QString(64, u'a'), true};
    await(state.applySyncSettings(entered));
    QCOMPARE(state.syncSettings(), entered);
    QCOMPARE(state.syncServerAddress(), entered.serverURLString);
    QCOMPARE(state.syncConfigured(), true);
    QCOMPARE(runnersMade, QList {entered});
    QCOMPARE(changed.size(), 1);
    // The token is kept in the secret store, never in the settings file.
    fixture.settings->sync();
    QFile file(fixture.settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains(entered.token.toUtf8()));
    // One secret is stored: the token. The rest of the settings is not kept there.
    QCOMPARE(secrets.count(), 1);

    // Applying the same settings again changes nothing that is observed.
    await(state.applySyncSettings(entered));
    QCOMPARE(changed.size(), 1);

    // The next start reads them back.
    fixture.appState.reset();
    // The same environment again, with the same settings file and secret store; these are all that
    // carries over, as the first AppState is gone.
    AppState &restarted = fixture.start(environment);
    QCOMPARE(restarted.syncConfigured(), true); // the scripted runner of the fixture until loaded
    await(restarted.loadSyncSettings());
    QCOMPARE(restarted.syncSettings(), entered);
    // Two calls of applySyncSettings() and one of loadSyncSettings() add up to three runners over
    // both starts.
    QCOMPARE(runnersMade.size(), 3);
    QCOMPARE(runnersMade.last(), entered);
}

// The clipboard needs a QGuiApplication, which the guiless main would not create.
QTEST_MAIN(tst_AppState)
#include "tst_AppState.moc"
