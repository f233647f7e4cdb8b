// The settings sheet without a display: the sync section following the settings and the runs, the
// biometric button, the auto-lock choices, "立即锁定" and the models of the pages it opens.
#include "SettingsFixture.h"
#include "Storage/BiometricCheck.h"
#include "Storage/KeychainHelper.h"
#include "Views/Settings/SettingsModel.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Answers without waiting on anything. A verification matches no matter what, so the one way this
// stub can stop an enrolment is by reporting no available reader.
class StubBiometricCheck final : public BiometricCheck
{
public:
    // Read afresh at each isAvailable() call, so a test can refuse one attempt and allow the next
    // on the same fixture.
    bool available = true;
    QCoro::Task<bool> isAvailable() override { co_return available; }
    QCoro::Task<Result> verify(QString) override { co_return Result::matched; }
};

// The fixture's manager with a keychain for quick unlock.
struct BiometricFixture : SettingsFixture
{
    InMemorySecretStore keychainStore;
    StubBiometricCheck check;
    // Constructed from the two members above and therefore declared after them: members are
    // initialised in declaration order.
    KeychainHelper keychain {keychainStore, check};

    // The base fixture is complete by the time this body runs, so its manager already exists and
    // can be given the keychain.
    BiometricFixture() { manager().setKeychain(&keychain); }
};

const Timestamp someTime = Timestamp::fromSeconds(1'797'408'800); // 2026-12-16 08:13:20 UTC

} // namespace

// Qt Test runs the private slots in declaration order and feeds each row of a "_data" slot to the
// slot of the same name. Tests that need a fixture build their own, so no state carries over from
// one to the next.
class tst_SettingsModel : public QObject
{
    Q_OBJECT

private slots:
    void withoutSyncOnlyTheServerRowShows();
    void syncSectionFollowsTheRuns();
    void syncNowIsDisabledWhileASyncRuns();
    void syncTimeIsAbbreviatedInTheLocale_data();
    void syncTimeIsAbbreviatedInTheLocale();
    void biometricButtonSwapsWithTheEnrolment();
    void failedEnrolmentSaysWhyInOneLine_data();
    void failedEnrolmentSaysWhyInOneLine();
    void autoLockChoicesAreStoredAtOnce();
    void lockNowLocksAndCloses();
    void pagesComeFreshAndGoWhenHandedBack();
};

void tst_SettingsModel::withoutSyncOnlyTheServerRowShows()
{
    SettingsFixture fixture;
    // Created before anything is configured and kept throughout, so the later checks also show
    // that an existing model follows changed settings.
    SettingsModel model(fixture.state());
    QVERIFY(!model.syncConfigured());
    QCOMPARE(model.syncStatusText(), QStringLiteral("未配置 —— 点此连接到你的电脑"));
    QVERIFY(!model.showsLastSync());
    QVERIFY(!model.showsStatusLine());

    // A failure and a time from when sync was on do not show once it is off.
    fixture.configure(SettingsFixture::configured());
    // One failing run that also records a time gives the section both of its optional lines, which
    // the switched-off settings below then have to hide.
    fixture.app.sync->succeeds = false;
    fixture.app.sync->beforeAnswer = [](VaultManager &manager) {
        manager.syncStatus().setLastSyncAt(someTime);
    };
    await(fixture.state().performSync());
    QVERIFY(model.showsStatusLine());
    QVERIFY(model.showsLastSync());
    SyncSettings off = SettingsFixture::configured();
    // Address and token stay filled in, so the switch alone has to turn the section off.
    off.enabled = false;
    fixture.configure(off);
    QVERIFY(!model.syncConfigured());
    QCOMPARE(model.syncStatusText(), QStringLiteral("未配置 —— 点此连接到你的电脑"));
    QVERIFY(!model.showsLastSync());
    QVERIFY(!model.showsStatusLine());

    // Enabled but without a token still counts as not configured.
    SyncSettings incomplete = SettingsFixture::configured();
    incomplete.token.clear();
    fixture.configure(incomplete);
    QVERIFY(!model.syncConfigured());
}

void tst_SettingsModel::syncSectionFollowsTheRuns()
{
    SettingsFixture fixture;
    SettingsModel model(fixture.state());
    // One signal covers the whole section: changed settings and finished runs are both expected to
    // raise it.
    QSignalSpy changed(&model, &SettingsModel::syncChanged);

    fixture.configure(SettingsFixture::configured(QStringLiteral("https://Mac-mini.local:8484")));
    QVERIFY(!changed.isEmpty());
    QVERIFY(model.syncConfigured());
    QCOMPARE(model.syncStatusText(), QStringLiteral("https://Mac-mini.local:8484"));
    QVERIFY(!model.showsLastSync()); // never ran
    QVERIFY(!model.showsStatusLine());

    fixture.app.sync->beforeAnswer = [](VaultManager &manager) {
        manager.syncStatus().setLastSyncAt(someTime);
    };
    await(fixture.state().performSync());
    QVERIFY(model.showsLastSync());
    // Both sides go through the same formatter and its default locale, so this holds on a machine
    // in any language. The exact wording is checked in syncTimeIsAbbreviatedInTheLocale().
    QCOMPARE(model.lastSyncText(), SettingsModel::formatSyncTime(someTime));
    QVERIFY(!model.showsStatusLine());

    fixture.app.sync->succeeds = false;
    fixture.app.sync->beforeAnswer = [](VaultManager &manager) {
        manager.syncStatus().setSyncMessage(QStringLiteral("服务器拒绝了 Token"));
    };
    // Drops the signals from configuring and from the first run, so the check below can only be
    // met by the failing run.
    changed.clear();
    await(fixture.state().performSync());
    QVERIFY(!changed.isEmpty());
    QVERIFY(model.showsStatusLine());
    QCOMPARE(model.statusLine(), QStringLiteral("服务器拒绝了 Token"));

    // The hook that writes the refusal message is still installed. The line must be gone once a
    // successful run ends, even though the hook was not removed.
    fixture.app.sync->succeeds = true;
    await(fixture.state().performSync());
    QVERIFY(!model.showsStatusLine());
}

void tst_SettingsModel::syncNowIsDisabledWhileASyncRuns()
{
    SettingsFixture fixture;
    fixture.configure(SettingsFixture::configured());
    SettingsModel model(fixture.state());
    QSignalSpy changed(&model, &SettingsModel::syncChanged);

    // Only the flag is set and no run is started, so the run counter stays at 0 unless syncNow()
    // wrongly starts one.
    fixture.manager().syncStatus().setSyncInProgress(true);
    QVERIFY(!model.canSyncNow());
    QCOMPARE(changed.size(), 1);
    model.syncNow();
    // Turns the event loop for a while. Without this, a run that was merely queued would go
    // unnoticed and the zero below would prove little.
    QTest::qWait(100);
    QCOMPARE(fixture.app.sync->runs, 0);

    fixture.manager().syncStatus().setSyncInProgress(false);
    QVERIFY(model.canSyncNow());
    model.syncNow();
    // At once, not after the edit delay.
    QVERIFY(!fixture.state().syncPending());
    // Polled, because the run may only be counted once the event loop turns.
    QTRY_COMPARE(fixture.app.sync->runs, 1);
}

// The rows differ in the order of day, month and year as well as in the month's name. Only the
// date is spelled out; the test works out the time part itself.
void tst_SettingsModel::syncTimeIsAbbreviatedInTheLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("date");
    QTest::newRow("English") << QStringLiteral("en_US") << QStringLiteral("Dec 16, 2026");
    QTest::newRow("Chinese") << QStringLiteral("zh_CN") << QStringLiteral("2026年12月16日");
    QTest::newRow("German") << QStringLiteral("de_DE") << QStringLiteral("16. Dez. 2026");
}

void tst_SettingsModel::syncTimeIsAbbreviatedInTheLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, date);
    const QLocale chosen(locale);
    // Taken from QLocale instead of a literal, since the spacing and the day-period text can vary
    // with Qt's locale data. The short format drops the seconds, so for en_US the expected text is
    // "Dec 16, 2026", a space, and 8:13 with its AM marker.
    const QString shortTime = chosen.toString(QTime(8, 13, 20), QLocale::ShortFormat);
    QCOMPARE(SettingsModel::formatSyncTime(someTime, chosen), date + u' ' + shortTime);
}

void tst_SettingsModel::biometricButtonSwapsWithTheEnrolment()
{
    BiometricFixture fixture;
    SettingsModel model(fixture.state());
    QSignalSpy changed(&model, &SettingsModel::biometricChanged);
    QCOMPARE(model.biometricTitle(), QStringLiteral("将当前保险库绑定到生物识别"));

    model.toggleBiometrics();
    // The toggle's outcome is awaited by polling, since the enrolment runs through coroutines.
    QTRY_VERIFY(model.biometricEnrolled());
    QCOMPARE(model.biometricTitle(), QStringLiteral("解除生物识别快捷解锁"));
    QCOMPARE(fixture.keychainStore.count(), 1);
    // A complete enrolment raises the signal exactly once, with no extra one for an intermediate
    // step.
    QCOMPARE(changed.size(), 1);

    model.toggleBiometrics();
    QTRY_VERIFY(!model.biometricEnrolled());
    QCOMPARE(model.biometricTitle(), QStringLiteral("将当前保险库绑定到生物识别"));
    QCOMPARE(fixture.keychainStore.count(), 0);
}

// Each row breaks one condition and leaves the other intact, so the expected message can come from
// that cause alone.
void tst_SettingsModel::failedEnrolmentSaysWhyInOneLine_data()
{
    QTest::addColumn<bool>("readerAvailable");
    QTest::addColumn<bool>("keyringWorks");
    QTest::addColumn<QString>("message");
    QTest::newRow("no reader or no enrolled finger")
        << false << true << QStringLiteral("无法绑定：这台电脑没有可用的指纹识别器，或尚未录入指纹");
    QTest::newRow("no keyring") << true << false << QStringLiteral("无法绑定：系统密钥环不可用");
}

void tst_SettingsModel::failedEnrolmentSaysWhyInOneLine()
{
    QFETCH(bool, readerAvailable);
    QFETCH(bool, keyringWorks);
    QFETCH(QString, message);
    BiometricFixture fixture;
    fixture.check.available = readerAvailable; // without one, the keychain refuses the enrolment
    if (!keyringWorks)
        fixture.keychainStore.setFailure(SecretStoreError::unavailable);
    SettingsModel model(fixture.state());
    QSignalSpy changed(&model, &SettingsModel::biometricChanged);

    model.toggleBiometrics();
    QTRY_COMPARE(model.biometricMessage(), message);

    // A failed attempt leaves no trace besides its message: no enrolment, no changed title, no
    // signal and no entry in the store.
    QVERIFY(!model.biometricEnrolled());
    QCOMPARE(model.biometricTitle(), QStringLiteral("将当前保险库绑定到生物识别"));
    QVERIFY(changed.isEmpty());
    QCOMPARE(fixture.keychainStore.count(), 0);

    // The next attempt starts without the old line; a successful one leaves none.
    fixture.check.available = true;
    // Together with the line above this removes both causes, whichever row is running, so the
    // second attempt can succeed.
    fixture.keychainStore.setFailure(std::nullopt);
    model.toggleBiometrics();
    // Compared straight after the call, without polling: the old message has to be cleared by the
    // time toggleBiometrics() returns.
    QCOMPARE(model.biometricMessage(), QString());
    QTRY_VERIFY(model.biometricEnrolled());
    QCOMPARE(model.biometricMessage(), QString());
}

void tst_SettingsModel::autoLockChoicesAreStoredAtOnce()
{
    SettingsFixture fixture;
    SettingsModel model(fixture.state());
    QSignalSpy changed(&model, &SettingsModel::autoLockChanged);
    const QString key = QStringLiteral("vellumor.autolock");

    // The options arrive as variant maps. Flattening them into pairs lets one comparison cover
    // labels, minutes and order.
    QList<QPair<QString, int>> offered;
    for (const QVariant &option : model.autoLockOptions()) {
        const QVariantMap map = option.toMap();
        offered.append({map.value(QStringLiteral("label")).toString(), map.value(QStringLiteral("minutes")).toInt()});
    }
    const QList<QPair<QString, int>> expected {{QStringLiteral("立即"), 0},
                                               {QStringLiteral("1 分钟后"), 1},
                                               {QStringLiteral("5 分钟后"), 5},
                                               {QStringLiteral("15 分钟后"), 15}};
    QCOMPARE(offered, expected);
    QCOMPARE(model.autoLockIndex(), 0);

    // The argument is a position in the list, not a number of minutes: index 2 is the third
    // option, which stands for 5 minutes.
    model.setAutoLockIndex(2);
    QCOMPARE(fixture.state().autoLockMinutes(), 5);
    QCOMPARE(fixture.app.settings->value(key).toInt(), 5);
    QCOMPARE(model.autoLockIndex(), 2);
    QCOMPARE(changed.size(), 1);

    // Choosing the current value stores it again.
    fixture.app.settings->remove(key);
    // The delay in memory is already 5, so the removed key can only come back if the setter writes
    // even when the value is unchanged.
    model.setAutoLockIndex(2);
    QCOMPARE(fixture.app.settings->value(key).toInt(), 5);

    // The four options have indexes 0 to 3, so 4 is ignored and the stored 5 minutes remain.
    model.setAutoLockIndex(4); // no such choice
    QCOMPARE(fixture.state().autoLockMinutes(), 5);

    // A delay stored by other means is none of the choices.
    fixture.state().setAutoLockMinutes(7);
    // 7 is not among 0, 1, 5 and 15, so no option is selected; the model does not round to the
    // nearest one.
    QCOMPARE(model.autoLockIndex(), -1);
}

void tst_SettingsModel::lockNowLocksAndCloses()
{
    SettingsFixture fixture;
    SettingsModel model(fixture.state());
    QSignalSpy closed(&model, &SettingsModel::closed);

    // Closing and locking are separate: done() only asks for the sheet to close, while lockNow()
    // below does both, which takes the count from 1 to 2.
    model.done();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(fixture.manager().phase(), VaultManager::Phase::unlocked);

    model.lockNow();
    QCOMPARE(fixture.manager().phase(), VaultManager::Phase::locked);
    QCOMPARE(closed.size(), 2);
}

void tst_SettingsModel::pagesComeFreshAndGoWhenHandedBack()
{
    SettingsFixture fixture;
    fixture.configure(SettingsFixture::configured());
    SettingsModel model(fixture.state());
    QVERIFY(model.interchange());
    QCOMPARE(model.interchange()->parent(), &model);

    // A QPointer becomes null when its object is destroyed, which is how this test observes the
    // lifetime of each model.
    const QPointer<SyncSettingsModel> sync = model.openSyncSettings();
    const QPointer<ChangePasswordModel> change = model.openChangePassword();
    const QPointer<LinkVaultModel> link = model.openLinkVault();
    QVERIFY(sync && change && link);
    // The three pages have different types, and the braced list needs a single element type, hence
    // the casts to QObject.
    for (QObject *page : {static_cast<QObject *>(sync), static_cast<QObject *>(change), static_cast<QObject *>(link)})
        QCOMPARE(page->parent(), &model);

    // A second opening starts from the stored settings, not from what the first one holds.
    sync->setServerURL(QStringLiteral("https://typed.example:1"));
    const QPointer<SyncSettingsModel> again = model.openSyncSettings();
    QVERIFY(again && again != sync);
    QCOMPARE(again->serverURL(), SettingsFixture::configured().serverURLString);
    // Pages are listed in the order they were opened. The second sync page is appended and does
    // not replace the first.
    QCOMPARE(model.openPages(), QList<QObject *>({sync.data(), change.data(), link.data(), again.data()}));

    // Only a page's own model is let go, and only once the event loop turns; the import and export rows stay.
    model.releasePage(model.interchange());
    model.releasePage(sync);
    // The released page leaves the list at once although its object still exists, and the
    // interchange model handed in before it has changed nothing.
    QCOMPARE(model.openPages(), QList<QObject *>({change.data(), link.data(), again.data()}));
    QVERIFY(sync);
    QTRY_VERIFY(!sync);
    QVERIFY(change && link && again && model.interchange());

    // Pages still open and the import and export rows go with the sheet's model.
    QPointer<ChangePasswordModel> open;
    QPointer<InterchangeModel> rows;
    {
        SettingsModel sheet(fixture.state());
        open = sheet.openChangePassword();
        rows = sheet.interchange();
        QVERIFY(open && rows);
    }
    // No polling here: a QObject deletes its children in its own destructor, so both are gone as
    // soon as the block ends.
    QVERIFY(!open);
    QVERIFY(!rows);
}

// Written out instead of using QTEST_MAIN so that the time zone is set before any local time is
// computed. In a zone eight hours ahead of UTC, 08:13 would show as 16:13 and the locale test
// would fail.
int main(int argc, char *argv[])
{
    // The sync time is shown in local time; the expectations are in UTC.
    qputenv("TZ", "UTC");
    // No window is shown, so the core application is enough; it provides the event loop that the
    // polling and the deferred deletions rely on.
    QCoreApplication app(argc, argv);
    tst_SettingsModel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SettingsModel.moc"
