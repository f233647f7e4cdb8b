/*
 * Drives a VaultManager through enrolment for quick unlock, unlocking by a scan, failed scans and
 * removal of the enrolment, with an in-memory secret store and a fake fingerprint check in place
 * of real ones. Each test builds its own Setting, whose keychain, folder and check it can change
 * between steps. Enrolling stores something only while a vault is open, so the helper unlocks,
 * enrols and locks again before a scan is tried. Results are read from the manager's phase and
 * enrolled flag and from the number of stored secrets. Two tests build a further manager on the
 * same folder with another source for the enrolment question.
 */
#include "FakeBiometricCheck.h"
#include "ManagerFixture.h"
#include "Storage/InMemorySecretStore.h"
#include "Storage/KeychainHelper.h"
#include "TestEntries.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFile>
#include <QPromise>
#include <QSignalSpy>
#include <QtTest>

using namespace ManagerFixture;
using UnlockError = VaultManager::UnlockError;
using Phase = VaultManager::Phase;

// Lets a scan result travel in a QVariant, as the column of the failed scan table needs.
Q_DECLARE_METATYPE(BiometricCheck::Result)

namespace {
const QString realPassword = QStringLiteral("real password");
const QString decoyPassword = QStringLiteral("decoy password");
// Text outside ASCII, so comparing it with the reason the check recorded also shows that it
// arrives unaltered.
const QString reason = QStringLiteral("解锁保险库");

// A folder with a real and a decoy vault (quick to open), a keychain over an in-memory store and a fake
// fingerprint check, and a locked manager using them.
struct Setting
{
    // The order of these members matters. The keychain refers to the secrets and the check, and
    // the manager uses the folder, its vaults and the keychain. Members are built from top to
    // bottom and destroyed from bottom to top, so the manager comes last and goes first.
    Folder folder;
    InMemorySecretStore secrets;
    FakeBiometricCheck check;
    KeychainHelper keychain {secrets, check};
    // The unlocked forms are kept so that tests can compare identifiers and keys, or seal a
    // changed copy.
    VaultCrypto::UnlockedVault real
        = writeQuickVault(*folder.store, realPassword, {TestEntries::make(QStringLiteral("Bank"))});
    VaultCrypto::UnlockedVault decoy
        = writeQuickVault(*folder.store, decoyPassword, {TestEntries::make(QStringLiteral("Forum"))});
    std::unique_ptr<VaultManager> manager = makeManager();

    // Each call gives a new, locked manager on the same folder and keychain, which is how a test
    // plays a restart.
    std::unique_ptr<VaultManager> makeManager()
    {
        // The qualifier is needed: in here the plain name finds this member function and not the
        // fixture's. The keychain goes in twice, here as the source of the enrolment question and
        // below as the place where enrolments are stored.
        auto made = ManagerFixture::makeManager(folder.store, QStringLiteral("Test Mac"), keychain);
        made->setKeychain(&keychain);
        return made;
    }
    // A failure ends the whole program. QVERIFY would only return from this helper, and the test
    // would go on with a locked manager.
    void open(const QString &password)
    {
        if (!QCoro::waitFor(manager->unlock(password)))
            qFatal("a quick vault did not open");
    }
    // Leaves the manager locked, so a test can go straight on to unlockWithBiometrics. A second
    // call with another password enrols that password's vault instead.
    void enrollWith(const QString &password)
    {
        open(password);
        if (!QCoro::waitFor(manager->enrollBiometrics()))
            qFatal("enrolment failed");
        manager->lock();
    }
    std::optional<QByteArray> item() const
    {
        return secrets.secret(KeychainHelper::service(), KeychainHelper::account());
    }
};
// Asks the keychain at once but gives its answer only at answer(): a secret service that answers after the
// manager was created, with what the keychain held when it was asked.
class LateEnrollmentQuery final : public BiometricEnrollmentQuery
{
public:
    // Keeps only a reference, so the keychain has to outlive this query.
    explicit LateEnrollmentQuery(const KeychainHelper &keychain)
        : m_keychain(keychain)
    {
        // Marks the promise as running; its future stays unfinished until answer() ends it.
        m_release.start();
    }
    bool hasEnrollment() const override { return m_keychain.hasEnrollment(); }
    QCoro::Task<bool> hasEnrollmentAsync() const override
    {
        const bool enrolled = co_await m_keychain.hasEnrollmentAsync();
        co_await m_release.future();
        // Tells a test that the wait is over, so it can poll this count and need not guess a
        // delay.
        ++answers;
        co_return enrolled;
    }
    void answer() { m_release.finish(); }

    // Mutable because the const query above counts here.
    mutable int answers = 0;

private:
    const KeychainHelper &m_keychain;
    QPromise<void> m_release;
};
} // namespace

// Qt Test runs the private slots in the order of their declaration; one with a _data partner runs
// once for each row of that table.
class tst_VaultManagerBiometrics : public QObject
{
    Q_OBJECT

private slots:
    void quickUnlockOpensTheLastEnrolledVault();
    void enrolledStateSurvivesARestart();
    void lateKeychainAnswer_data();
    void lateKeychainAnswer();
    void enrollingWithNoVaultOpenDoesNothing();
    void failedEnrolmentKeepsTheFlag_data();
    void failedEnrolmentKeepsTheFlag();
    void unenrollWithoutAnItem();
    void failedScanLeavesTheLockScreen_data();
    void failedScanLeavesTheLockScreen();
    void valueThatIsNotTheRecordGivesKeychainFailed();
    void enrolledVaultFileRemoved();
    void unrelatedVaultUnderTheSameIdentifier();
    void passwordChangeKeepsQuickUnlock();
};

void tst_VaultManagerBiometrics::quickUnlockOpensTheLastEnrolledVault()
{
    Setting setting;
    // Set up before both enrolments, so the count of 1 below covers the two together: the first
    // turns the flag on, and the second finds it on already.
    QSignalSpy enrolledSpy(setting.manager.get(), &VaultManager::biometricEnrolledChanged);
    setting.enrollWith(realPassword);
    setting.enrollWith(decoyPassword);
    QCOMPARE(setting.manager->biometricEnrolled(), true);
    QCOMPARE(enrolledSpy.count(), 1);
    // The second enrolment replaced the first one's secret; two separate items would give 2.
    QCOMPARE(setting.secrets.count(), 1);
    // Nothing in the item names a vault except its secret.
    QVERIFY(
        !KeychainHelper::service().contains(setting.decoy.vaultID.toString(QUuid::WithoutBraces), Qt::CaseInsensitive));

    QVERIFY(QCoro::waitFor(setting.manager->unlockWithBiometrics(reason)));
    QCOMPARE(setting.check.reasons.last(), reason);
    QCOMPARE(setting.manager->phase(), Phase::unlocked);
    QCOMPARE(setting.manager->vaultID(), std::optional<QUuid>(setting.decoy.vaultID));
    QCOMPARE(setting.manager->entries().size(), 1);
    QCOMPARE(setting.manager->entries().first().title, QStringLiteral("Forum"));
    // Same title and identifier could come from the file alone; the key shows that the session can
    // also seal later changes to this vault.
    QCOMPARE(setting.manager->session().openVault()->vaultKey, setting.decoy.vaultKey);

    // Locking keeps the enrolment.
    setting.manager->lock();
    QCOMPARE(setting.manager->biometricEnrolled(), true);
    QCOMPARE(setting.secrets.count(), 1);
}

void tst_VaultManagerBiometrics::enrolledStateSurvivesARestart()
{
    Setting setting;
    QCOMPARE(setting.manager->biometricEnrolled(), false);
    setting.enrollWith(realPassword);
    // This manager took no part in the enrolment, so it can know of it only from what was stored.
    QCOMPARE(setting.makeManager()->biometricEnrolled(), true);
    QCOMPARE(setting.check.reasons, QStringList()); // asking never scans
    QCoro::waitFor(setting.manager->unenrollBiometrics());
    QCOMPARE(setting.manager->biometricEnrolled(), false);
    QCOMPARE(setting.secrets.count(), 0);
    QCOMPARE(setting.makeManager()->biometricEnrolled(), false);
}

// The lock screen does not wait for the keychain: the flag follows its answer when it comes, unless an
// enrolment or unenrolment came first, which is the newer truth.
void tst_VaultManagerBiometrics::lateKeychainAnswer_data()
{
    QTest::addColumn<bool>("stored"); // an item is in the keychain when the manager is created
    QTest::addColumn<QString>("meanwhile"); // what happens before the keychain answers
    QTest::addColumn<bool>("enrolled");
    QTest::newRow("no item") << false << QString() << false;
    QTest::newRow("an item") << true << QString() << true;
    QTest::newRow("no item, enrolled meanwhile") << false << QStringLiteral("enroll") << true;
    QTest::newRow("an item, unenrolled meanwhile") << true << QStringLiteral("unenroll") << false;
}

// The third row shows the point: the query is asked while nothing is stored, the enrolment then
// turns the flag on, and the late "no" must not turn it off again.
void tst_VaultManagerBiometrics::lateKeychainAnswer()
{
    QFETCH(bool, stored);
    QFETCH(QString, meanwhile);
    QFETCH(bool, enrolled);
    Setting setting;
    if (stored)
        setting.enrollWith(realPassword);
    // Declared before the manager that refers to it, so it is destroyed after it.
    LateEnrollmentQuery query(setting.keychain);
    VaultManager manager(setting.folder.store, QStringLiteral("Test Mac"), query);
    manager.setKeychain(&setting.keychain);
    // Holds in the rows with a stored item too, since the answer is still held back.
    QCOMPARE(manager.biometricEnrolled(), false);

    if (meanwhile == u"enroll") {
        QVERIFY(QCoro::waitFor(manager.unlock(realPassword)));
        QVERIFY(QCoro::waitFor(manager.enrollBiometrics()));
        manager.lock();
    } else if (meanwhile == u"unenroll") {
        QCoro::waitFor(manager.unenrollBiometrics());
    }
    // Created after the enrolment or unenrolment, so it counts just the changes that the late
    // answer causes.
    QSignalSpy changed(&manager, &VaultManager::biometricEnrolledChanged);
    query.answer();
    // Runs the event loop while it waits, which lets the suspended query go on.
    QTRY_COMPARE(query.answers, 1);
    QCOMPARE(manager.biometricEnrolled(), enrolled);
    // Only the "an item" row gives 1, as the flag goes from false to true. With "no item" the
    // answer equals the flag, and in the other two rows it is ignored.
    QCOMPARE(changed.count(), meanwhile.isEmpty() && enrolled ? 1 : 0);
}

void tst_VaultManagerBiometrics::enrollingWithNoVaultOpenDoesNothing()
{
    Setting setting;
    // With nothing to enrol the call still reports success; the two checks below show that it
    // stored nothing.
    QVERIFY(QCoro::waitFor(setting.manager->enrollBiometrics()));
    QCOMPARE(setting.manager->biometricEnrolled(), false);
    QCOMPARE(setting.secrets.count(), 0);
}

// Each row breaks one of the two things an enrolment needs and leaves the other working, so the
// error tells which one was at fault.
void tst_VaultManagerBiometrics::failedEnrolmentKeepsTheFlag_data()
{
    QTest::addColumn<bool>("readerAvailable");
    QTest::addColumn<bool>("secretServiceAvailable");
    QTest::addColumn<KeychainError>("error");
    QTest::newRow("no secret service") << true << false << KeychainError::storeFailed;
    QTest::newRow("no fingerprint reader") << false << true << KeychainError::accessControlFailed;
}

void tst_VaultManagerBiometrics::failedEnrolmentKeepsTheFlag()
{
    QFETCH(bool, readerAvailable);
    QFETCH(bool, secretServiceAvailable);
    QFETCH(KeychainError, error);
    Setting setting;
    setting.check.available = readerAvailable;
    if (!secretServiceAvailable)
        setting.secrets.setFailure(SecretStoreError::unavailable);
    setting.open(realPassword);
    QCOMPARE(QCoro::waitFor(setting.manager->enrollBiometrics()), std::unexpected(error));
    QCOMPARE(setting.manager->biometricEnrolled(), false);
    // The failure is lifted first, so the count is taken from a working store.
    setting.secrets.setFailure(std::nullopt);
    QCOMPARE(setting.secrets.count(), 0);
    QCOMPARE(setting.manager->phase(), Phase::unlocked);
}

void tst_VaultManagerBiometrics::unenrollWithoutAnItem()
{
    Setting setting;
    // Claims an enrolment although the secret store is empty, so the flag and the keychain
    // disagree from the start. Unenrolling must clear the flag even with nothing to remove.
    const FixedBiometrics enrolled(true);
    VaultManager manager(setting.folder.store, QStringLiteral("Test Mac"), enrolled);
    manager.setKeychain(&setting.keychain);
    QCOMPARE(manager.biometricEnrolled(), true);
    QCoro::waitFor(manager.unenrollBiometrics());
    QCOMPARE(manager.biometricEnrolled(), false);
}

void tst_VaultManagerBiometrics::failedScanLeavesTheLockScreen_data()
{
    QTest::addColumn<BiometricCheck::Result>("scan");
    QTest::newRow("no match") << BiometricCheck::Result::noMatch;
    QTest::newRow("cancelled") << BiometricCheck::Result::cancelled;
    QTest::newRow("no reader") << BiometricCheck::Result::unavailable;
}

void tst_VaultManagerBiometrics::failedScanLeavesTheLockScreen()
{
    QFETCH(BiometricCheck::Result, scan);
    Setting setting;
    setting.enrollWith(realPassword);
    // Set after enrolling, so the enrolment itself is made with the default result.
    setting.check.result = scan;
    QCOMPARE(QCoro::waitFor(setting.manager->unlockWithBiometrics(reason)),
             std::unexpected(VaultManager::Error(UnlockError::keychainFailed)));
    QCOMPARE(setting.manager->phase(), Phase::locked);
    QCOMPARE(setting.manager->vaultID(), std::nullopt);
    // A failed scan costs nothing lasting: the flag and the secret stay, and the user can try
    // again.
    QCOMPARE(setting.manager->biometricEnrolled(), true);
    QCOMPARE(setting.secrets.count(), 1);
}

void tst_VaultManagerBiometrics::valueThatIsNotTheRecordGivesKeychainFailed()
{
    Setting setting;
    QVERIFY(
        QCoro::waitFor(setting.secrets.store(KeychainHelper::service(), KeychainHelper::account(), "not a record")));
    // The fake check passes by default, so this error comes from the stored value and not from the
    // scan.
    QCOMPARE(QCoro::waitFor(setting.manager->unlockWithBiometrics(reason)),
             std::unexpected(VaultManager::Error(UnlockError::keychainFailed)));
    QCOMPARE(setting.manager->phase(), Phase::locked);
}

void tst_VaultManagerBiometrics::enrolledVaultFileRemoved()
{
    Setting setting;
    setting.enrollWith(realPassword);
    QVERIFY(QFile::remove(setting.folder.store->vaultFilePath(setting.real.vaultID)));
    // The decoy vault is still in the folder, so noVaults here means that the enrolled vault's
    // file is gone, not that the folder is empty.
    QCOMPARE(QCoro::waitFor(setting.manager->unlockWithBiometrics(reason)),
             std::unexpected(VaultManager::Error(UnlockError::noVaults)));
    QCOMPARE(setting.manager->phase(), Phase::locked);
}

void tst_VaultManagerBiometrics::unrelatedVaultUnderTheSameIdentifier()
{
    Setting setting;
    setting.enrollWith(realPassword);
    // Keeps the real vault's identifier, and with it the file name, but takes the decoy's key.
    // Saving it below replaces the real vault's file, while the keychain still holds the enrolment
    // made before the swap.
    VaultCrypto::UnlockedVault stranger = setting.real;
    stranger.vaultKey = setting.decoy.vaultKey;
    const auto sealed = stranger.seal();
    QVERIFY(sealed);
    QVERIFY(setting.folder.store->save(*sealed));
    QCOMPARE(QCoro::waitFor(setting.manager->unlockWithBiometrics(reason)),
             std::unexpected(VaultManager::Error(CryptoError {CryptoError::Code::invalidFormat})));
    QCOMPARE(setting.manager->phase(), Phase::locked);
}

void tst_VaultManagerBiometrics::passwordChangeKeepsQuickUnlock()
{
    Setting setting;
    setting.open(realPassword);
    QVERIFY(QCoro::waitFor(setting.manager->enrollBiometrics()));
    // No new enrolment follows, so what was stored before the change has to open the vault after
    // it.
    QVERIFY(QCoro::waitFor(setting.manager->changeMasterPassword(QStringLiteral("another password"))));
    setting.manager->lock();
    QVERIFY(QCoro::waitFor(setting.manager->unlockWithBiometrics(reason)));
    QCOMPARE(setting.manager->vaultID(), std::optional<QUuid>(setting.real.vaultID));
    QCOMPARE(setting.manager->entries().first().title, QStringLiteral("Bank"));
}

QTEST_GUILESS_MAIN(tst_VaultManagerBiometrics)
#include "tst_VaultManagerBiometrics.moc"
