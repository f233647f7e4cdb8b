/*
 * Drives LockScreenModel through unlocking by password and by biometrics against a real
 * VaultManager from the fixture. An attempt can end inside unlock() or later in the event loop, so
 * the tests either wait until the model is idle or record its signals. Success shows in the
 * manager's phase and in a pending sync; failure shows in the error line and the shake counter.
 * The two vaults must look the same from outside, which is checked by comparing snapshots of what
 * the screen shows.
 */
#include "AppFixture.h"
#include "TestEntries.h"
#include "Views/Lock/LockScreenModel.h"

#include <QCoroTimer>
#include <QSignalSpy>
#include <QTest>

using Phase = VaultManager::Phase;

// The lock screen's model without a display. The vaults here open with one derivation round.
class tst_LockScreenModel : public QObject
{
    Q_OBJECT

private slots:
    void anEmptyFieldUnlocksNothing();
    void aFailedUnlockShowsOneLineAndShakes_data();
    void aFailedUnlockShowsOneLineAndShakes();
    void theNextAttemptHidesTheLineAtOnce();
    void aSecondUnlockWhileOneRunsStartsNothing();
    void eitherPasswordOpensItsVaultAlike();
    void theBiometricButtonNeedsAnEnrolledKey();
    void aBiometricUnlockShowsThePromptAndSyncs();
    void aFailedBiometricUnlockChangesNothing();

private:
    struct Screen
    {
        AppFixture fixture;
        std::unique_ptr<LockScreenModel> model;

        // Vaults are added before the start, and the model comes last because it takes the
        // fixture's app state. Without vaults, every password fails.
        explicit Screen(bool withVaults = true, bool enrolled = false)
            : biometrics(enrolled)
        {
            if (withVaults) {
                // One entry here and two in the decoy vault, so the vaults differ in content while
                // the lock screen must show no difference.
                fixture.addQuickVault(QStringLiteral("real password"), {TestEntries::make(QStringLiteral("Bank"))});
                fixture.addQuickVault(
                    QStringLiteral("decoy password"),
                    {TestEntries::make(QStringLiteral("Netflix")), TestEntries::make(QStringLiteral("Weibo"))});
            }
            auto environment = fixture.environment();
            environment.biometrics = &biometrics;
            fixture.start(environment);
            model = std::make_unique<LockScreenModel>(*fixture.appState);
        }
        bool waitUntilIdle() const
        {
            // Runs the event loop until the attempt ends, for at most 30 s. It returns true at
            // once if nothing is running, so call it after unlock(), not before.
            return QTest::qWaitFor([this] { return !model->unlocking(); }, 30000);
        }

        ManagerFixture::FixedBiometrics biometrics;
    };

    // What the screen shows, to compare two runs.
    static QVariantList snapshot(const LockScreenModel &model)
    {
        // The order matters: eitherPasswordOpensItsVaultAlike() compares this list with literal
        // values.
        return {model.password(), model.unlocking(), model.showError(), model.shakeTrigger(), model.canUnlock()};
    }
};

void tst_LockScreenModel::anEmptyFieldUnlocksNothing()
{
    Screen screen;
    QVERIFY(!screen.model->canUnlock());
    screen.model->unlock();
    // Checked without running the event loop: the call must not even begin an attempt.
    QVERIFY(!screen.model->unlocking());
    QCOMPARE(screen.fixture.manager().phase(), Phase::locked);
    QCOMPARE(screen.model->labels().title, QStringLiteral("Vellumor"));
    QCOMPARE(screen.model->labels().subtitle, QStringLiteral("输入密码解锁"));
}

void tst_LockScreenModel::aFailedUnlockShowsOneLineAndShakes_data()
{
    QTest::addColumn<bool>("withVaults");
    QTest::newRow("wrong password") << true;
    QTest::newRow("no vault at all") << false; // any error of the manager reads the same
}

// Follows one failing attempt from start to end, with the same expectations whether the password
// is wrong or there is no vault to open.
void tst_LockScreenModel::aFailedUnlockShowsOneLineAndShakes()
{
    QFETCH(bool, withVaults);
    Screen screen(withVaults);
    LockScreenModel &model = *screen.model;
    QSignalSpy shake(&model, &LockScreenModel::shakeTriggerChanged);

    // What the field offers while the attempt runs, seen as it starts: the manager may answer
    // before unlock() returns.
    QList<QVariantList> whileUnlocking;
    connect(&model, &LockScreenModel::unlockingChanged, &model, [&] {
        // The signal also fires when the attempt ends; the condition keeps only its start.
        if (model.unlocking())
            whileUnlocking.append({model.canUnlock(), model.fieldEnabled()});
    });

    model.setPassword(QStringLiteral("not it"));
    QVERIFY(model.canUnlock());
    model.unlock();
    QVERIFY(screen.waitUntilIdle());
    // Exactly one start was seen, and at that moment neither the button nor the field could be
    // used.
    QCOMPARE(whileUnlocking, (QList<QVariantList> {{false, false}}));

    QVERIFY(model.showError());
    QCOMPARE(model.labels().errorText, QStringLiteral("密码不正确"));
    QCOMPARE(model.shakeTrigger(), 1);
    QCOMPARE(shake.size(), 1);
    // The wrong password is cleared and the field is usable again, ready for another try.
    QCOMPARE(model.password(), QString());
    QVERIFY(model.fieldEnabled());
    // Asks only that nothing was opened, so the check fits both rows, whatever phase the manager
    // has without vaults.
    QVERIFY(screen.fixture.manager().phase() != Phase::unlocked);
    QVERIFY(!screen.fixture.appState->syncPending());
}

void tst_LockScreenModel::theNextAttemptHidesTheLineAtOnce()
{
    Screen screen;
    LockScreenModel &model = *screen.model;
    model.setPassword(QStringLiteral("not it"));
    model.unlock();
    QVERIFY(screen.waitUntilIdle());
    QVERIFY(model.showError());

    // The failure emptied the field, and an empty field unlocks nothing, so a new password has to
    // be typed first.
    model.setPassword(QStringLiteral("still not it"));
    QVERIFY(model.showError()); // typing leaves it
    // A one-round derivation may finish before unlock() returns, so follow the line's changes
    // rather than look at it once.
    QList<bool> shown;
    connect(&model, &LockScreenModel::showErrorChanged, &model, [&] { shown.append(model.showError()); });
    model.unlock();
    QVERIFY(screen.waitUntilIdle());
    QCOMPARE(shown, (QList<bool> {false, true})); // the attempt starting hides it, its failure shows it again
    // The trigger counts failures and is not reset between attempts, so each one is a change the
    // screen can react to.
    QCOMPARE(model.shakeTrigger(), 2);
}

// Holds on either timing. If the first attempt is still running, the second call is refused; if it
// has already failed, it left the field empty, and that stops the second call too.
void tst_LockScreenModel::aSecondUnlockWhileOneRunsStartsNothing()
{
    Screen screen;
    LockScreenModel &model = *screen.model;
    model.setPassword(QStringLiteral("not it"));
    model.unlock();
    model.unlock(); // a second Return
    QVERIFY(screen.waitUntilIdle());
    // Gives a wrongly started second attempt time to fail and raise the counter before it is read.
    QTest::qWait(100);
    QCOMPARE(model.shakeTrigger(), 1);
}

void tst_LockScreenModel::eitherPasswordOpensItsVaultAlike()
{
    QVariantList seen;
    for (const QString &password : {QStringLiteral("real password"), QStringLiteral("decoy password")}) {
        // A new fixture for each password, so nothing from the first unlock can colour the second
        // snapshot.
        Screen screen;
        LockScreenModel &model = *screen.model;
        model.setPassword(password);
        model.unlock();
        QVERIFY(screen.waitUntilIdle());

        QCOMPARE(screen.fixture.manager().phase(), Phase::unlocked);
        QVERIFY(screen.fixture.appState->syncPending()); // the sync 0.3 s after an unlock
        // Waiting for the sync to run puts both snapshots at the same point, after everything the
        // unlock sets off.
        QTRY_COMPARE_WITH_TIMEOUT(screen.fixture.sync->runs, 1, 10000);
        // The explicit QVariant keeps the snapshot as one element. Appending the list itself would
        // add its five values one by one, and the first and last elements would no longer be whole
        // snapshots.
        seen.append(QVariant(snapshot(model)));
    }
    QCOMPARE(seen.constFirst(), seen.constLast());
    // In snapshot order: empty password, not unlocking, no error, no shake, nothing to unlock
    // with.
    QCOMPARE(seen.constFirst().toList(), (QVariantList {QString(), false, false, 0, false}));
}

void tst_LockScreenModel::theBiometricButtonNeedsAnEnrolledKey()
{
    Screen notEnrolled(true, false);
    // A working unlock function is supplied, so only the missing enrolment can be what hides the
    // button.
    notEnrolled.model->setBiometricUnlock([](QString) -> QCoro::Task<bool> { co_return true; });
    QVERIFY(!notEnrolled.model->showsBiometricButton());

    Screen enrolled(true, true);
    QVERIFY(enrolled.model->showsBiometricButton()); // through the manager's own quick unlock
    QVERIFY(enrolled.model->biometricEnabled());
}

// Stands in for the biometric check with a coroutine that waits, then opens the vault through the
// manager, and watches the model before and after.
void tst_LockScreenModel::aBiometricUnlockShowsThePromptAndSyncs()
{
    Screen screen(true, true);
    LockScreenModel &model = *screen.model;
    QString reasonGiven;
    VaultManager &manager = screen.fixture.manager();
    model.setBiometricUnlock([&reasonGiven, &manager](QString reason) -> QCoro::Task<bool> {
        reasonGiven = reason;
        // The pause suspends the coroutine, so the scan is still under way when the test looks
        // right after the call. Without it the whole check might be over by then.
        QTimer scan;
        scan.setSingleShot(true);
        scan.start(std::chrono::milliseconds(100));
        co_await scan;
        auto opening = manager.unlock(QStringLiteral("real password")); // the key the check hands out
        const auto opened = co_await opening;
        co_return opened.has_value();
    });

    model.unlockWithBiometrics();
    QVERIFY(model.biometricScanning());
    // Needs no waiting: the function must have been called, and have run up to its first co_await,
    // before unlockWithBiometrics() returned.
    QCOMPARE(reasonGiven, QStringLiteral("解锁保险库"));
    QCOMPARE(model.labels().biometricReason, QStringLiteral("解锁保险库"));
    QTRY_VERIFY_WITH_TIMEOUT(!model.biometricScanning(), 30000);

    QCOMPARE(manager.phase(), Phase::unlocked);
    QVERIFY(screen.fixture.appState->syncPending());
    // The biometric path has its own flag, biometricScanning(); the password path's must not be
    // left set.
    QVERIFY(!model.unlocking());
}

void tst_LockScreenModel::aFailedBiometricUnlockChangesNothing()
{
    Screen screen(true, true);
    LockScreenModel &model = *screen.model;
    model.setBiometricUnlock([](QString) -> QCoro::Task<bool> { co_return false; });
    // Text in the field makes the comparison stricter: a failed scan must neither clear it, as a
    // wrong password does, nor show the error or shake.
    model.setPassword(QStringLiteral("typed"));
    const QVariantList before = snapshot(model);

    model.unlockWithBiometrics();
    QTRY_VERIFY_WITH_TIMEOUT(!model.biometricScanning(), 30000);

    QCOMPARE(snapshot(model), before);
    QCOMPARE(screen.fixture.manager().phase(), Phase::locked);
    QVERIFY(!screen.fixture.appState->syncPending());
}

// No display is needed, so the test runs with a plain core application.
QTEST_GUILESS_MAIN(tst_LockScreenModel)
#include "tst_LockScreenModel.moc"
