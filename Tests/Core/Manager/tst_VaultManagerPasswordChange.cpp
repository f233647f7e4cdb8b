/*
 * Exercises changing the master password of a vault that a manager holds open, with the vault
 * files in a folder's store. Each test builds an OpenVault, calls changeMasterPassword() and waits
 * for the task through QCoro, then compares the stored blob, the vault in the session and the sync
 * flags with the vault as first written. Tests about events during the key derivation keep the
 * unfinished task, act on the manager, and await the task afterwards. A refused or failed change
 * has to leave file, session and flags as they were.
 */
#include "FixedRandomSource.h"
#include "ManagerFixture.h"
#include "TestEntries.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QtTest>

using namespace ManagerFixture;
using UnlockError = VaultManager::UnlockError;

Q_DECLARE_METATYPE(VaultManager::Error)

namespace {
const QString oldPassword = QStringLiteral("quick pass");
const QString newPassword = QStringLiteral("a new password");
const QString device = QStringLiteral("Test Mac");

// A quick vault with two entries, opened by a manager. The re-wrap itself always derives at the
// full iteration count.
struct OpenVault
{
    // The order of these members matters: `written` is initialised from the folder's store and the
    // manager is made from store and clock, so both must come first. Destruction runs the other
    // way, so the manager goes before what it was given.
    Folder folder;
    FixedClock clock {1'750'000'000};
    // The baseline for the comparisons: the ID, key, payload and blob from before the manager did
    // anything. The manager is not given this object, so it keeps the old values after a change.
    VaultCrypto::UnlockedVault written;
    std::unique_ptr<VaultManager> manager;

    // The random source goes to the manager alone, not to writeQuickVault(), so a test can pass a
    // failing source and still get a vault that is written and opens normally.
    explicit OpenVault(const RandomSource &random = RandomSource::system())
        : written(
            writeQuickVault(*folder.store, oldPassword,
                            {TestEntries::make(QStringLiteral("Mail")), TestEntries::make(QStringLiteral("Bank"))}))
    {
        manager = makeManager(folder.store, device, BiometricEnrollmentQuery::none(), clock, random);
        // A failing QVERIFY would merely return from the constructor and let the test go on with a
        // locked vault, so qFatal ends the run instead.
        if (!QCoro::waitFor(manager->unlock(oldPassword)))
            qFatal("the quick vault did not open");
    }
    // Loads from the store at each call, so it shows what was really saved and not what the
    // session holds. The result is dereferenced unchecked: the vault must still be in the store.
    VaultBlob blobOnDisk() const { return *folder.store->load(written.vaultID); }
};
} // namespace

class tst_VaultManagerPasswordChange : public QObject
{
    Q_OBJECT

private slots:
    void tooShortChangesNothing_data();
    void tooShortChangesNothing();
    void newPasswordReplacesTheOld();
    void entryChangedDuringTheDerivationSurvives();
    void vaultClosedDuringTheDerivation_data();
    void vaultClosedDuringTheDerivation();
    void rewrapFailureChangesNothing();
    void aPasswordOfAnotherVaultIsRefused_data();
    void aPasswordOfAnotherVaultIsRefused();
};

void tst_VaultManagerPasswordChange::tooShortChangesNothing_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("three letters") << QStringLiteral("abc");
    QTest::newRow("empty") << QString();
    // Each letter is followed by U+0301, so size() reports 6 while a reader sees three letters. It
    // has to be refused just like "abc".
    QTest::newRow("three accented, six units") << QStringLiteral("a\u0301e\u0301i\u0301");
}

void tst_VaultManagerPasswordChange::tooShortChangesNothing()
{
    QFETCH(QString, password);
    OpenVault vault;
    const auto result = QCoro::waitFor(vault.manager->changeMasterPassword(password));
    // VaultManager::Error is a variant that can also hold a CryptoError, so the UnlockError is
    // wrapped in it first. Results of unlock() compare with a bare UnlockError instead.
    QCOMPARE(result, std::unexpected(VaultManager::Error(UnlockError::passwordTooShort)));
    QCOMPARE(vault.blobOnDisk(), vault.written.blob);
    QCOMPARE(vault.manager->needsSyncPush(), false);
    QCOMPARE(vault.folder.store->loadSyncState(vault.written.vaultID).dirty, false);
}

void tst_VaultManagerPasswordChange::newPasswordReplacesTheOld()
{
    OpenVault vault;
    QSignalSpy entriesSpy(vault.manager.get(), &VaultManager::entriesChanged);
    // Taken before the change, to be compared at the very end with the entries shown after a lock
    // and an unlock with the new password.
    const QList<VaultEntry> shown = vault.manager->entries();

    const auto result = QCoro::waitFor(vault.manager->changeMasterPassword(newPassword));
    QVERIFY(result.has_value());
    // The new wrapping still has to reach the server, so the need for a push must show both in the
    // manager and in the state saved beside the vault.
    QCOMPARE(vault.manager->needsSyncPush(), true);
    QCOMPARE(vault.folder.store->loadSyncState(vault.written.vaultID).dirty, true);
    QCOMPARE(entriesSpy.count(), 0);

    const VaultBlob stored = vault.blobOnDisk();
    QCOMPARE(vault.manager->session().openVault()->blob, stored);
    QCOMPARE(stored.vaultID, vault.written.vaultID);
    QCOMPARE(stored.kdfIterations, qint64(KeyDerivation::defaultIterations));
    QCOMPARE(stored.kdfSalt.size(), KeyDerivation::saltLength);
    // A changed password must come with a new salt; keeping the old one would pass the length
    // check above.
    QVERIFY(stored.kdfSalt != vault.written.blob.kdfSalt);

    // Same key: devices and a biometric enrolment holding it keep reading the vault.
    const auto payload = VaultCrypto::decryptPayload(stored, vault.written.vaultKey);
    QVERIFY(payload.has_value());
    QCOMPARE(payload->entries, vault.written.payload.entries);
    // The revision goes from 1 to 2 because the sealed vault is a new one, yet time and device of
    // the last modification stay, since no entry was edited.
    QCOMPARE(payload->revision, vault.written.payload.revision + 1);
    QCOMPARE(payload->lastModifiedAt, vault.written.payload.lastModifiedAt);
    QCOMPARE(payload->lastModifiedDevice, vault.written.payload.lastModifiedDevice);

    // Only the new password opens it now, with the same key and entries.
    vault.manager->lock();
    QCOMPARE(QCoro::waitFor(vault.manager->unlock(oldPassword)), std::unexpected(UnlockError::wrongPassword));
    QVERIFY(QCoro::waitFor(vault.manager->unlock(newPassword)).has_value());
    QVERIFY(vault.manager->session().openVault()->vaultKey == vault.written.vaultKey);
    QCOMPARE(vault.manager->entries(), shown);
}

void tst_VaultManagerPasswordChange::entryChangedDuringTheDerivationSurvives()
{
    OpenVault vault;
    auto changing = vault.manager->changeMasterPassword(newPassword);
    // Proves that the derivation is still running, so that the entry below is really added in the
    // middle of it.
    QVERIFY(!changing.isReady());
    QVERIFY(vault.manager->addEntry(TestEntries::make(QStringLiteral("Added meanwhile"))).has_value());
    QVERIFY(QCoro::waitFor(std::move(changing)).has_value());

    const VaultBlob stored = vault.blobOnDisk();
    QCOMPARE(stored.kdfIterations, qint64(KeyDerivation::defaultIterations));
    const auto payload = VaultCrypto::decryptPayload(stored, vault.written.vaultKey);
    QVERIFY(payload.has_value());
    QCOMPARE(payload->entries.size(), 3);
    QCOMPARE(payload->entries.last().title, QStringLiteral("Added meanwhile"));
    // Written at revision 1, raised to 2 by addEntry() and to 3 by the re-wrap. A re-wrap working
    // from a copy taken when the change began would end with two entries and revision 2.
    QCOMPARE(payload->revision, 3);
    QCOMPARE(vault.manager->entries().size(), 3);
}

void tst_VaultManagerPasswordChange::vaultClosedDuringTheDerivation_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("locked") << QStringLiteral("lock");
    // The same vault with the same ID is open again when the derivation ends, so comparing vault
    // IDs would not be enough to notice the interruption.
    QTest::newRow("locked and opened again") << QStringLiteral("reopen");
    QTest::newRow("another vault opened") << QStringLiteral("other");
}

void tst_VaultManagerPasswordChange::vaultClosedDuringTheDerivation()
{
    QFETCH(QString, meanwhile);

    OpenVault vault;
    // Lies in the same store as the first vault. unlock() takes just a password, so "other pass"
    // is what selects this vault further down.
    const VaultCrypto::UnlockedVault other = writeQuickVault(*vault.folder.store, QStringLiteral("other pass"),
                                                             {TestEntries::make(QStringLiteral("Other"))});
    auto changing = vault.manager->changeMasterPassword(newPassword);
    QVERIFY(!changing.isReady());
    vault.manager->lock();
    if (meanwhile == u"reopen")
        QVERIFY(QCoro::waitFor(vault.manager->unlock(oldPassword)).has_value());
    else if (meanwhile == u"other")
        QVERIFY(QCoro::waitFor(vault.manager->unlock(QStringLiteral("other pass"))).has_value());
    // Both the ID and the spy are taken after the lock and unlock above, so the phase changes
    // those cause are not counted and whatever differs later comes from the finished password
    // change.
    const auto openBefore = vault.manager->vaultID();
    QSignalSpy phaseSpy(vault.manager.get(), &VaultManager::phaseChanged);

    const auto result = QCoro::waitFor(std::move(changing));
    QCOMPARE(result, std::unexpected(VaultManager::Error(UnlockError::vaultChanged)));
    // Dropped: no vault reopened or closed, neither file touched, the old password still works.
    QCOMPARE(phaseSpy.count(), 0);
    QCOMPARE(vault.manager->vaultID(), openBefore);
    QCOMPARE(vault.blobOnDisk(), vault.written.blob);
    QCOMPARE(*vault.folder.store->load(other.vaultID), other.blob);
    QCOMPARE(vault.manager->needsSyncPush(), false);
    // With "lock" no vault is open, so openBefore holds no ID to load by and must not be
    // dereferenced.
    if (meanwhile == u"lock")
        QVERIFY(!vault.manager->session().openVault());
    else
        QCOMPARE(vault.manager->session().openVault()->blob, *vault.folder.store->load(*openBefore));
}

void tst_VaultManagerPasswordChange::rewrapFailureChangesNothing()
{
    // Declared before the vault so that it outlives the manager, which receives it by reference.
    const FixedRandomSource broken; // no salt for the new password
    OpenVault vault(broken);
    const auto result = QCoro::waitFor(vault.manager->changeMasterPassword(newPassword));
    QVERIFY(!result);
    // Pins the kind of failure, not the exact code: the error comes from the cryptography and is
    // no UnlockError.
    QVERIFY(std::holds_alternative<CryptoError>(result.error()));
    QCOMPARE(vault.blobOnDisk(), vault.written.blob);
    QCOMPARE(vault.manager->session().openVault()->blob, vault.written.blob);
    // Still the revision as written. Raising it before the new blob was sealed would show up here
    // as 2.
    QCOMPARE(vault.manager->session().openVault()->payload.revision, 1);
    QCOMPARE(vault.manager->needsSyncPush(), false);
}

void tst_VaultManagerPasswordChange::aPasswordOfAnotherVaultIsRefused_data()
{
    // Nothing tells the vaults apart: the refusal must not depend on which one is open.
    QTest::addColumn<bool>("fromTheFirst");
    QTest::newRow("first vault takes the second's password") << true;
    QTest::newRow("second vault takes the first's password") << false;
}

void tst_VaultManagerPasswordChange::aPasswordOfAnotherVaultIsRefused()
{
    QFETCH(bool, fromTheFirst);
    OpenVault vault;
    const QString otherPassword = QStringLiteral("other pass");
    const VaultCrypto::UnlockedVault other
        = writeQuickVault(*vault.folder.store, otherPassword, {TestEntries::make(QStringLiteral("Other"))});
    if (!fromTheFirst) {
        vault.manager->lock();
        QVERIFY(QCoro::waitFor(vault.manager->unlock(otherPassword)).has_value());
    }
    // The password of whichever vault is not open: "other pass" while the first is open, "quick
    // pass" while the second is. As a password alone selects the vault to open, two vaults sharing
    // one would be ambiguous.
    const QString taken = fromTheFirst ? otherPassword : oldPassword;

    const auto result = QCoro::waitFor(vault.manager->changeMasterPassword(taken));
    QCOMPARE(result, std::unexpected(VaultManager::Error(UnlockError::passwordUnavailable)));
    QCOMPARE(vault.blobOnDisk(), vault.written.blob);
    QCOMPARE(*vault.folder.store->load(other.vaultID), other.blob);
    QCOMPARE(vault.manager->needsSyncPush(), false);

    // Each password still opens its own vault, every time.
    vault.manager->lock();
    // Tried for both vaults whichever was open before, so a half-applied change to either would be
    // caught.
    QVERIFY(QCoro::waitFor(vault.manager->unlock(otherPassword)).has_value());
    QCOMPARE(vault.manager->vaultID(), other.vaultID);
    vault.manager->lock();
    QVERIFY(QCoro::waitFor(vault.manager->unlock(oldPassword)).has_value());
    QCOMPARE(vault.manager->vaultID(), vault.written.vaultID);
}

// The coroutine waits need an event loop, which the QCoreApplication created here provides without
// a GUI.
QTEST_GUILESS_MAIN(tst_VaultManagerPasswordChange)
#include "tst_VaultManagerPasswordChange.moc"
