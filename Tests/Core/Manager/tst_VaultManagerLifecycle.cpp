/*
 * Drives a VaultManager over files in a Folder through setup, unlock and lock, and checks the
 * phase, the entries, the signals and the files that each step leaves. One full setup runs before
 * the tests; its outcome is kept in members and its folder is copied by the test that opens those
 * vaults, so the costly key derivation of setup is not repeated there. Tests that need other
 * contents write quick vaults or raw bytes instead. Asynchronous calls are awaited with
 * QCoro::waitFor, which runs an event loop until the task ends, and signal spies are attached
 * before the step whose notifications they count.
 */
#include "FixedRandomSource.h"
#include "ManagerFixture.h"
#include "Models/UuidText.h"
#include "TestEntries.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using namespace ManagerFixture;
using Phase = VaultManager::Phase;
using UnlockError = VaultManager::UnlockError;

Q_DECLARE_METATYPE(VaultManager::Error)

namespace {
// Four Chinese characters: four user-perceived characters, twelve UTF-8 bytes.
const QString realPassword = QStringLiteral("锁住秘密");
const QString decoyPassword = QStringLiteral("decoy passphrase");

// Mail stands before Bank, so a vault that shows Bank first has sorted its entries and not just
// kept the order given.
QList<VaultEntry> decoyEntries()
{
    return {TestEntries::make(QStringLiteral("Mail")), TestEntries::make(QStringLiteral("Bank"))};
}

// Keeps the order of the entries, so comparing the result checks their order as well as their
// titles.
QStringList titlesOf(const QList<VaultEntry> &entries)
{
    QStringList result;
    for (const VaultEntry &entry : entries)
        result.append(entry.title);
    return result;
}

} // namespace

class tst_VaultManagerLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void construction_data();
    void construction();
    void setupRefusesPasswords_data();
    void setupRefusesPasswords();
    void setupWritesTwoVaultsDueForPush();
    void setupWritesNothingUnlessBothVaultsAreMade();
    void eachPasswordOpensItsOwnVault_data();
    void eachPasswordOpensItsOwnVault();
    void wrongPasswordChangesNothing();
    void unlockFailsWithoutReadableVaults_data();
    void unlockFailsWithoutReadableVaults();
    void lockClosesTheVaultAndUnlockShowsItAgain();
    void setupClosesAnOpenVaultAndKeepsExistingOnes();
    void propertiesNotifyOnlyOnChange();

private:
    // One setup, shared: every test that needs the two vaults copies this folder.
    Folder m_created;
    // A default std::expected<void, E> holds success, so this member alone cannot show that setup
    // ran. The three below start at values that setupWritesTwoVaultsDueForPush rejects.
    std::expected<void, VaultManager::Error> m_setupResult;
    Phase m_phaseAfterSetup = Phase::needsSetup;
    int m_vaultCountAfterSetup = 0;
    int m_phaseNotifications = 0;
};

// Asserts nothing: Qt Test skips all tests when initTestCase fails, so the outcome is stored and
// setupWritesTwoVaultsDueForPush judges it. The manager ends with this function, hence the copies
// of its phase and counts. The folder must stay as setup left it, since other tests rely on it.
void tst_VaultManagerLifecycle::initTestCase()
{
    VaultManager manager(m_created.store, QStringLiteral("Test Mac"), BiometricEnrollmentQuery::none());
    QSignalSpy phaseSpy(&manager, &VaultManager::phaseChanged);
    m_setupResult = QCoro::waitFor(manager.setup(realPassword, decoyPassword, decoyEntries()));
    m_phaseAfterSetup = manager.phase();
    m_vaultCountAfterSetup = manager.vaultCount();
    m_phaseNotifications = int(phaseSpy.count());
}

void tst_VaultManagerLifecycle::construction_data()
{
    QTest::addColumn<QStringList>("fileNames");
    QTest::addColumn<bool>("enrolled");
    QTest::addColumn<Phase>("phase");

    const QString id = UuidText::canonical(QUuid::createUuid());
    QTest::newRow("empty folder") << QStringList() << false << Phase::needsSetup;
    QTest::newRow("empty folder, enrolled") << QStringList() << true << Phase::needsSetup;
    // The content is not looked at on construction, so a damaged vault still counts and does not
    // lead back to a first setup.
    QTest::newRow("damaged vault file") << QStringList {id + QStringLiteral(".vault")} << false << Phase::locked;
    // A sync state without its vault file is no vault.
    QTest::newRow("sync state only") << QStringList {id + QStringLiteral(".syncstate")} << false << Phase::needsSetup;
    // The first name has the right suffix but no identifier, the second an identifier but an
    // upper-case suffix: the suffix is matched with regard to case.
    QTest::newRow("not an identifier") << QStringList {QStringLiteral("notes.vault"), id + QStringLiteral(".VAULT")}
                                       << true << Phase::needsSetup;
}

void tst_VaultManagerLifecycle::construction()
{
    QFETCH(QStringList, fileNames);
    QFETCH(bool, enrolled);
    QFETCH(Phase, phase);

    Folder folder;
    for (const QString &name : fileNames) {
        QFile file(QDir(folder.path()).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a vault");
    }
    // Declared before the manager and so destroyed after it: the manager never outlives the query
    // it was given.
    const FixedBiometrics biometrics(enrolled);
    VaultManager manager(folder.store, QStringLiteral("Test Mac"), biometrics);
    QCOMPARE(manager.phase(), phase);
    QCOMPARE(manager.biometricEnrolled(), enrolled);
    QCOMPARE(manager.vaultID(), std::nullopt);
    QVERIFY(manager.entries().isEmpty());
    QCOMPARE(manager.needsSyncPush(), false);
    QCOMPARE(manager.syncInProgress(), false);
    QCOMPARE(manager.lastSyncAt(), std::nullopt);
    QCOMPARE(manager.syncMessage(), std::nullopt);

    // Nothing is open to lock: the phase the screens show stays.
    QSignalSpy phaseSpy(&manager, &VaultManager::phaseChanged);
    manager.lock();
    QCOMPARE(manager.phase(), phase);
    QCOMPARE(phaseSpy.count(), 0);
}

void tst_VaultManagerLifecycle::setupRefusesPasswords_data()
{
    QTest::addColumn<QString>("real");
    QTest::addColumn<QString>("decoy");
    QTest::addColumn<UnlockError>("error");

    const QString composed = QStringLiteral("caf\u00e9 au lait");
    const QString decomposed = QStringLiteral("cafe\u0301 au lait");
    const QString threeAccented = QStringLiteral("e\u0301e\u0301e\u0301"); // six UTF-16 units

    QTest::newRow("real too short") << QStringLiteral("abc") << decoyPassword << UnlockError::passwordTooShort;
    QTest::newRow("decoy too short") << realPassword << QStringLiteral("abc") << UnlockError::passwordTooShort;
    // Length comes before equality.
    QTest::newRow("both short and equal")
        << QStringLiteral("abc") << QStringLiteral("abc") << UnlockError::passwordTooShort;
    // Each accented letter is two UTF-16 units but one grapheme, so QString::size() gives 6 where
    // the user sees 3. As realPassword passes with four characters, the limit lies at four
    // graphemes, not at units or bytes.
    QTest::newRow("three graphemes, six units") << threeAccented << decoyPassword << UnlockError::passwordTooShort;
    QTest::newRow("empty") << QString() << decoyPassword << UnlockError::passwordTooShort;
    QTest::newRow("identical") << decoyPassword << decoyPassword << UnlockError::setupPasswordsIdentical;
    // The first spelling has one code point for the accented letter, the second a plain e and a
    // combining accent: 12 units against 13. QString's == calls them different although they look
    // the same, so setup has to compare them by canonical equivalence.
    QTest::newRow("canonically equivalent") << composed << decomposed << UnlockError::setupPasswordsIdentical;
}

// The entries are the same valid ones as in the shared setup, so the passwords are the only ground
// for refusal. It must come before any visible effect: no phase signal and no file.
void tst_VaultManagerLifecycle::setupRefusesPasswords()
{
    QFETCH(QString, real);
    QFETCH(QString, decoy);
    QFETCH(UnlockError, error);

    Folder folder;
    VaultManager manager(folder.store, QStringLiteral("Test Mac"), BiometricEnrollmentQuery::none());
    QSignalSpy phaseSpy(&manager, &VaultManager::phaseChanged);
    const auto result = QCoro::waitFor(manager.setup(real, decoy, decoyEntries()));
    QVERIFY(!result);
    // Error can hold an unlock error or a crypto error, so the expected code is wrapped in it
    // before the comparison.
    QCOMPARE(result.error(), VaultManager::Error(error));
    QCOMPARE(manager.phase(), Phase::needsSetup);
    QCOMPARE(phaseSpy.count(), 0);
    QCOMPARE(folder.fileNames(), QStringList());
}

void tst_VaultManagerLifecycle::setupWritesTwoVaultsDueForPush()
{
    QVERIFY(m_setupResult.has_value());
    QCOMPARE(m_phaseAfterSetup, Phase::locked);
    QCOMPARE(m_phaseNotifications, 1);
    QCOMPARE(m_vaultCountAfterSetup, 2);

    const QList<QUuid> ids = m_created.store->listVaultIDs();
    QCOMPARE(ids.size(), 2);
    QStringList expected;
    for (const QUuid &id : ids)
        expected << UuidText::canonical(id) + QStringLiteral(".syncstate")
                 << UuidText::canonical(id) + QStringLiteral(".vault");
    // The lists are compared in order, so the names are sorted whatever order listVaultIDs gave.
    // Two vaults make four names, and one more listed file would fail the test.
    expected.sort();
    QCOMPARE(m_created.fileNames(), expected);
    for (const QUuid &id : ids) {
        // Both vaults get the same state, with true for due for the next push, so the sync states
        // do not tell the two apart.
        QCOMPARE(m_created.store->loadSyncState(id), (SyncState {0, true, 0}));
        const auto blob = m_created.store->load(id);
        QVERIFY(blob.has_value());
        // Vaults made by setup must carry the full default count; the quick vaults of other tests
        // are cheaper to open.
        QCOMPARE(blob->kdfIterations, qint64(KeyDerivation::defaultIterations));
    }
}

// The source holds 32 + 16 + 32 + 12 + 12 = 104 bytes and fails once they run out. The empty
// folder then shows that no lone real vault is left behind. The sum must follow any change in what
// making a vault draws: with too few bytes the real vault itself would fail, and the test would
// still pass without reaching the decoy.
void tst_VaultManagerLifecycle::setupWritesNothingUnlessBothVaultsAreMade()
{
    // Enough randomness for the real vault (key, identifier, salt, two nonces), none for the decoy.
    const FixedRandomSource random(QByteArray(32 + 16 + 32 + 12 + 12, '\x11'));
    Folder folder;
    VaultManager manager(folder.store, QStringLiteral("Test Mac"), BiometricEnrollmentQuery::none(), Clock::system(),
                         random);
    const auto result = QCoro::waitFor(manager.setup(realPassword, decoyPassword, decoyEntries()));
    QVERIFY(!result);
    QCOMPARE(result.error(), VaultManager::Error(CryptoError {CryptoError::Code::randomSourceFailed}));
    QCOMPARE(folder.fileNames(), QStringList());
    QCOMPARE(manager.phase(), Phase::needsSetup);
}

void tst_VaultManagerLifecycle::eachPasswordOpensItsOwnVault_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("titles");

    // Setup puts the entries it is given into the decoy only; the real vault starts empty.
    QTest::newRow("real") << realPassword << QStringList();
    QTest::newRow("decoy") << decoyPassword << QStringList {QStringLiteral("Bank"), QStringLiteral("Mail")};
}

void tst_VaultManagerLifecycle::eachPasswordOpensItsOwnVault()
{
    QFETCH(QString, password);
    QFETCH(QStringList, titles);

    Folder folder;
    // Works on a copy, so the shared folder stays untouched for the other tests.
    folder.copyFrom(m_created.path());
    const QStringList filesBefore = folder.fileNames();
    const QByteArray firstFileBefore = fileBytes(QDir(folder.path()).filePath(filesBefore.first()));
    VaultManager manager(folder.store, QStringLiteral("Test Mac"), BiometricEnrollmentQuery::none());
    QSignalSpy phaseSpy(&manager, &VaultManager::phaseChanged);

    auto unlocking = manager.unlock(password);
    // The derivations run on the pool: the call hands back before they are done.
    QVERIFY(!unlocking.isReady());
    // The phase changes only when the unlock completes, so a caller that reads it right after the
    // call still sees locked.
    QCOMPARE(manager.phase(), Phase::locked);
    // A QCoro task can be moved but not copied; unlocking must not be used after this.
    const auto result = QCoro::waitFor(std::move(unlocking));

    QVERIFY(result.has_value());
    QCOMPARE(manager.phase(), Phase::unlocked);
    QCOMPARE(phaseSpy.count(), 1);
    // QVERIFY leaves the test when it fails, so the dereferences below are reached only with a
    // value present.
    QVERIFY(manager.vaultID().has_value());
    QVERIFY(folder.store->listVaultIDs().contains(*manager.vaultID()));
    QCOMPARE(titlesOf(manager.entries()), titles);
    QCOMPARE(manager.entryModel()->rowCount(), titles.size());
    QVERIFY(manager.session().openVault());
    QCOMPARE(manager.session().openVault()->vaultID, *manager.vaultID());
    // The copied sync states are marked for a push, yet this flag is still false after the unlock:
    // it does not mirror what the files say.
    QCOMPARE(manager.needsSyncPush(), false);
    // Opening writes nothing.
    QCOMPARE(folder.fileNames(), filesBefore);
    QCOMPARE(fileBytes(QDir(folder.path()).filePath(filesBefore.first())), firstFileBefore);
}

void tst_VaultManagerLifecycle::wrongPasswordChangesNothing()
{
    // Quick vaults take the same unlock path as the two made by setup, at a fraction of the cost.
    Folder folder;
    writeQuickVault(*folder.store, realPassword);
    writeQuickVault(*folder.store, decoyPassword);
    VaultManager manager(folder.store, QStringLiteral("Test Mac"), BiometricEnrollmentQuery::none());
    QSignalSpy phaseSpy(&manager, &VaultManager::phaseChanged);
    QSignalSpy idSpy(&manager, &VaultManager::vaultIDChanged);

    // A password with a trailing blank is another password.
    const auto result = QCoro::waitFor(manager.unlock(realPassword + u' '));
    // An expected equals an unexpected only if it holds that very error, so this checks the
    // failure and its code at once.
    QCOMPARE(result, std::unexpected(UnlockError::wrongPassword));
    QCOMPARE(manager.phase(), Phase::locked);
    QCOMPARE(phaseSpy.count(), 0);
    QCOMPARE(idSpy.count(), 0);
    QVERIFY(!manager.session().openVault());
}

// A file that cannot be read counts as a vault that no password opens, hence wrongPassword;
// noVaults is kept for a folder without any vault file.
void tst_VaultManagerLifecycle::unlockFailsWithoutReadableVaults_data()
{
    QTest::addColumn<QByteArray>("vaultFile");
    QTest::addColumn<UnlockError>("error");

    QTest::newRow("no vault file") << QByteArray() << UnlockError::noVaults;
    QTest::newRow("damaged vault file") << QByteArray("{\"formatVersion\":1,") << UnlockError::wrongPassword;
    QTest::newRow("empty vault file") << QByteArray("") << UnlockError::wrongPassword;
    // Complete JSON, unlike the cut-off row above, but with format version 2. Unlock has no
    // separate answer for that either.
    QTest::newRow("unsupported version") << QByteArray("{\"formatVersion\":2,\"vaultID\":\"00000000-0000-4000-8000-"
                                                       "000000000001\",\"kdfSalt\":\"\",\"kdfIterations\":600000,"
                                                       "\"wrappedVaultKey\":\"\",\"payload\":\"\"}")
                                         << UnlockError::wrongPassword;
}

void tst_VaultManagerLifecycle::unlockFailsWithoutReadableVaults()
{
    QFETCH(QByteArray, vaultFile);
    QFETCH(UnlockError, error);

    Folder folder;
    // The expected error decides whether a file is written, because the first and third rows both
    // hold an empty array: == and isEmpty() would not tell a missing file from an empty one.
    if (error != UnlockError::noVaults) {
        QFile file(folder.store->vaultFilePath(TestEntries::idNumber(1)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(vaultFile);
    }
    VaultManager manager(folder.store, QStringLiteral("Test Mac"), BiometricEnrollmentQuery::none());
    // The rows start in different phases, needsSetup without a file and locked with one, so the
    // test compares with the phase it found.
    const Phase phaseBefore = manager.phase();
    const auto result = QCoro::waitFor(manager.unlock(realPassword));
    QCOMPARE(result, std::unexpected(error));
    QCOMPARE(manager.phase(), phaseBefore);
}

// Opens the vault with two entries, so that emptying the list and the model can be seen. The lock
// must drop the open vault and all it showed, with one signal for each change, while the flags
// beside it stay.
void tst_VaultManagerLifecycle::lockClosesTheVaultAndUnlockShowsItAgain()
{
    Folder folder;
    writeQuickVault(*folder.store, realPassword);
    writeQuickVault(*folder.store, decoyPassword, decoyEntries());
    const FixedBiometrics enrolled(true);
    VaultManager manager(folder.store, QStringLiteral("Test Mac"), enrolled);
    QVERIFY(QCoro::waitFor(manager.unlock(decoyPassword)).has_value());
    const QList<VaultEntry> shown = manager.entries();
    QCOMPARE(shown.size(), 2);

    // What the sync and biometric parts maintain survives a lock.
    manager.session().setNeedsSyncPush(true);
    manager.syncStatus().setSyncMessage(QStringLiteral("status"));
    QCOMPARE(manager.biometricEnrolled(), true);
    QSignalSpy entriesSpy(&manager, &VaultManager::entriesChanged);
    QSignalSpy phaseSpy(&manager, &VaultManager::phaseChanged);
    QSignalSpy modelSpy(manager.entryModel(), &QAbstractItemModel::rowsRemoved);

    manager.lock();
    QCOMPARE(manager.phase(), Phase::locked);
    QCOMPARE(manager.vaultID(), std::nullopt);
    QVERIFY(manager.entries().isEmpty());
    QCOMPARE(manager.entryModel()->rowCount(), 0);
    QVERIFY(!manager.session().openVault());
    QCOMPARE(entriesSpy.count(), 1);
    QCOMPARE(phaseSpy.count(), 1);
    // Both rows go in a single removal: one rowsRemoved signal for two rows.
    QCOMPARE(modelSpy.count(), 1);
    QCOMPARE(manager.needsSyncPush(), true);
    QCOMPARE(manager.syncMessage(), QStringLiteral("status"));
    QCOMPARE(manager.biometricEnrolled(), true);

    // Locking again changes nothing visible.
    manager.lock();
    QCOMPARE(entriesSpy.count(), 1);
    QCOMPARE(phaseSpy.count(), 1);

    QVERIFY(QCoro::waitFor(manager.unlock(decoyPassword)).has_value());
    QCOMPARE(manager.entries(), shown);
}

void tst_VaultManagerLifecycle::setupClosesAnOpenVaultAndKeepsExistingOnes()
{
    Folder folder;
    writeQuickVault(*folder.store, QStringLiteral("quick pass"), {TestEntries::make(QStringLiteral("Kept"))});
    VaultManager manager(folder.store, QStringLiteral("Test Mac"), BiometricEnrollmentQuery::none());
    QVERIFY(QCoro::waitFor(manager.unlock(QStringLiteral("quick pass"))).has_value());

    // Called while a vault is open: setup ends that session, and the user has to unlock again
    // afterwards.
    const auto result = QCoro::waitFor(manager.setup(realPassword, decoyPassword, {}));
    QVERIFY(result.has_value());
    // The locked phase never goes with an open vault.
    QCOMPARE(manager.phase(), Phase::locked);
    QVERIFY(!manager.session().openVault());
    QCOMPARE(manager.vaultID(), std::nullopt);
    QVERIFY(manager.entries().isEmpty());
    // One quick vault plus the two new ones: setup adds to the folder and replaces nothing.
    QCOMPARE(manager.vaultCount(), 3);
}

void tst_VaultManagerLifecycle::propertiesNotifyOnlyOnChange()
{
    Folder folder;
    // Has to start as enrolled: otherwise unenrollBiometrics() would change nothing and its spy
    // would count 0 instead of 1.
    const FixedBiometrics enrolledAtStart(true);
    VaultManager manager(folder.store, QStringLiteral("Test Mac"), enrolledAtStart);
    QSignalSpy lastSync(&manager, &VaultManager::lastSyncAtChanged);
    QSignalSpy inProgress(&manager, &VaultManager::syncInProgressChanged);
    QSignalSpy message(&manager, &VaultManager::syncMessageChanged);
    QSignalSpy enrolled(&manager, &VaultManager::biometricEnrolledChanged);
    QSignalSpy push(&manager, &VaultManager::needsSyncPushChanged);

    // The first round changes every property from its starting value, the second sets the same
    // values again and must stay silent, so each spy ends at 1.
    for (int round = 0; round < 2; ++round) {
        manager.syncStatus().setLastSyncAt(Timestamp::fromSeconds(1'700'000'000.5));
        manager.syncStatus().setSyncInProgress(true);
        manager.syncStatus().setSyncMessage(QStringLiteral("有保险库需要解锁后才能合并"));
        QCoro::waitFor(manager.unenrollBiometrics());
        manager.session().setNeedsSyncPush(true);
    }
    for (QSignalSpy *spy : {&lastSync, &inProgress, &message, &enrolled, &push})
        QCOMPARE(spy->count(), 1);

    // An empty message is a message, not its absence; absent again is a change.
    manager.syncStatus().setSyncMessage(QString());
    manager.syncStatus().setSyncMessage(std::nullopt);
    manager.syncStatus().setSyncMessage(std::nullopt);
    // One from the loop, one for the empty text, one for the return to absent; the repeated
    // nullopt adds none.
    QCOMPARE(message.count(), 3);
    // A quarter of a second later than before: times are not compared by whole seconds.
    manager.syncStatus().setLastSyncAt(Timestamp::fromSeconds(1'700'000'000.75));
    QCOMPARE(lastSync.count(), 2);
}

// Creates a QCoreApplication, which gives waitFor its event loop without needing a display.
QTEST_GUILESS_MAIN(tst_VaultManagerLifecycle)
#include "tst_VaultManagerLifecycle.moc"
