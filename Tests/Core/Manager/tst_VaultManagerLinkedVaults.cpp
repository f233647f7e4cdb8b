#include "Await.h"
#include "DecoyCatalogue.h"
#include "Generator/DecoyVaultFactory.h"
#include "ManagerFixture.h"
#include "TestEntries.h"

#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>

using namespace ManagerFixture;

Q_DECLARE_METATYPE(VaultManager::UnlockError)

namespace {
const QString realPassword = QStringLiteral("correct horse");
const QString decoyPassword = QStringLiteral("battery staple");

int fileMode(const QString &path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

std::optional<VaultManager::UnlockError> unlockErrorOf(const std::expected<void, VaultManager::Error> &result)
{
    if (result)
        return std::nullopt;
    const auto *error = std::get_if<VaultManager::UnlockError>(&result.error());
    return error ? std::optional(*error) : std::nullopt;
}

// One link, to no vault of the folder: what a vault that another one keeps alive carries, so that it too reads as
// linked, without any key of the vault that keeps it.
bool carriesOnlyAPlaceholder(const VaultPayload &payload, const VaultStore &store)
{
    return payload.linkedVaults.size() == 1 && !store.blobExists(payload.linkedVaults[0].vaultID)
        && payload.linkedVaults[0].vaultKey.size() == 32;
}
} // namespace

class tst_VaultManagerLinkedVaults : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_folder = std::make_unique<Folder>();
        m_manager = makeManager(m_folder->store, QStringLiteral("This Mac"), m_biometrics, m_clock);
    }

    // Setup leaves the real vault carrying the decoy's key and the decoy carrying nothing; the two files have the
    // same form, mode and (up to the escaping of random Base64) length.
    void setupLinksTheDecoyToTheRealVault()
    {
        const auto samples = DecoyVaultFactory::generateEntries(m_clock.now(), DecoyCatalogue::standard());
        QVERIFY(samples);
        QVERIFY(await(m_manager->setup(realPassword, decoyPassword, *samples)));
        const QList<QUuid> ids = m_folder->store->listVaultIDs();
        QCOMPARE(ids.size(), 2);

        std::optional<VaultCrypto::UnlockedVault> real, decoy;
        for (const QUuid &id : ids) {
            if (auto opened = openFile(*m_folder->store, id, realPassword))
                real = std::move(*opened);
            else
                decoy = openFile(*m_folder->store, id, decoyPassword).value();
        }
        QVERIFY(real && decoy);
        QCOMPARE(real->payload.linkedVaults.size(), 1);
        QCOMPARE(real->payload.linkedVaults[0].vaultID, decoy->vaultID);
        QVERIFY(real->payload.linkedVaults[0].vaultKey == decoy->vaultKey);
        // The decoy carries a placeholder link that opens nothing, so that both vaults read as linked.
        QVERIFY(carriesOnlyAPlaceholder(decoy->payload, *m_folder->store));
        QCOMPARE(decoy->payload.entries.size(), samples->size());

        QCOMPARE(real->blob.payload.size(), decoy->blob.payload.size());
        const QFileInfo realFile(m_folder->store->vaultFilePath(real->vaultID));
        const QFileInfo decoyFile(m_folder->store->vaultFilePath(decoy->vaultID));
        QVERIFY(qAbs(realFile.size() - decoyFile.size()) < 600);
        QCOMPARE(fileMode(realFile.filePath()), 0600);
        QCOMPARE(fileMode(decoyFile.filePath()), 0600);
        QCOMPARE(m_folder->store->loadSyncState(real->vaultID), m_folder->store->loadSyncState(decoy->vaultID));
    }

    // An installation made before links gets one once both passwords are known: asked for the other vault's
    // password, the manager finds the vault it opens and keeps its key; the other vault is sealed afresh at once.
    void linkingAnExistingPair()
    {
        const auto decoy = writeQuickVault(*m_folder->store, decoyPassword, {TestEntries::make(QStringLiteral("s"))});
        const auto real = writeQuickVault(*m_folder->store, realPassword, {TestEntries::make(QStringLiteral("r"))});
        const QString decoyPath = m_folder->store->vaultFilePath(decoy.vaultID);
        const QByteArray decoyBefore = fileBytes(decoyPath);
        QVERIFY(await(m_manager->unlock(realPassword)));

        QCOMPARE(unlockErrorOf(await(m_manager->linkVault(QStringLiteral("abc")))),
                 std::optional(VaultManager::UnlockError::passwordTooShort));
        QCOMPARE(unlockErrorOf(await(m_manager->linkVault(QStringLiteral("not this one")))),
                 std::optional(VaultManager::UnlockError::wrongPassword));
        // The open vault's own password is told apart, so that the screen can say what went wrong.
        QCOMPARE(unlockErrorOf(await(m_manager->linkVault(realPassword))),
                 std::optional(VaultManager::UnlockError::linkToOpenVault));
        QCOMPARE(fileBytes(decoyPath), decoyBefore);
        QVERIFY(m_manager->session().openVault()->payload.linkedVaults.isEmpty());

        QVERIFY(await(m_manager->linkVault(decoyPassword)));
        const auto stored = openFile(*m_folder->store, real.vaultID, realPassword);
        QVERIFY(stored);
        QCOMPARE(stored->payload.linkedVaults.size(), 1);
        QCOMPARE(stored->payload.linkedVaults[0].vaultID, decoy.vaultID);
        QVERIFY(stored->payload.linkedVaults[0].vaultKey == decoy.vaultKey);
        QVERIFY(fileBytes(decoyPath) != decoyBefore);
        QVERIFY(m_folder->store->loadSyncState(decoy.vaultID).dirty);
        QVERIFY(m_manager->needsSyncPush());

        // Linking again writes nothing.
        const QByteArray realAfter = fileBytes(m_folder->store->vaultFilePath(real.vaultID));
        const QByteArray decoyAfter = fileBytes(decoyPath);
        QVERIFY(await(m_manager->linkVault(decoyPassword)));
        QCOMPARE(fileBytes(m_folder->store->vaultFilePath(real.vaultID)), realAfter);
        QCOMPARE(fileBytes(decoyPath), decoyAfter);

        // The other way round is refused: the decoy must never hold the real vault's key.
        m_manager->lock();
        QVERIFY(await(m_manager->unlock(decoyPassword)));
        QCOMPARE(unlockErrorOf(await(m_manager->linkVault(realPassword))),
                 std::optional(VaultManager::UnlockError::linkRefused));
        QCOMPARE(fileBytes(decoyPath), decoyAfter);
        QVERIFY(carriesOnlyAPlaceholder(openFile(*m_folder->store, decoy.vaultID, decoyPassword)->payload,
                                        *m_folder->store));
    }

    // Every write of the vault that carries the link seals the linked vault afresh: new nonce and ciphertext, the
    // same payload (entries, revision, stamps), the same key wrapping, marked for the next push.
    void everyWriteResealsTheLinkedVault_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("add") << QStringLiteral("add");
        QTest::newRow("update") << QStringLiteral("update");
        QTest::newRow("delete") << QStringLiteral("delete");
        QTest::newRow("import") << QStringLiteral("import");
        QTest::newRow("master password") << QStringLiteral("password");
    }

    void everyWriteResealsTheLinkedVault()
    {
        QFETCH(QString, change);
        const VaultEntry kept = TestEntries::make(QStringLiteral("r"));
        const auto [real, decoy] = writeLinkedPair(*m_folder->store, realPassword, decoyPassword, {kept},
                                                   {TestEntries::make(QStringLiteral("s"))});
        const QString decoyPath = m_folder->store->vaultFilePath(decoy.vaultID);
        const QByteArray decoyBefore = fileBytes(decoyPath);
        QVERIFY(await(m_manager->unlock(realPassword)));

        if (change == u"add") {
            QVERIFY(m_manager->addEntry(TestEntries::make(QStringLiteral("new"))));
        } else if (change == u"update") {
            VaultEntry edited = kept;
            edited.notes = QStringLiteral("changed");
            QVERIFY(m_manager->updateEntry(edited));
        } else if (change == u"delete") {
            QVERIFY(m_manager->deleteEntry(kept.id));
        } else if (change == u"import") {
            QVERIFY(m_manager->importEntries({TestEntries::make(QStringLiteral("imported"))}));
        } else {
            QVERIFY(await(m_manager->changeMasterPassword(QStringLiteral("a new password"))));
        }

        const QByteArray decoyAfter = fileBytes(decoyPath);
        QVERIFY(decoyAfter != decoyBefore);
        const auto before = VaultCrypto::decode(decoyBefore);
        const auto after = VaultCrypto::decode(decoyAfter);
        QVERIFY(before && after);
        QVERIFY(after->payload.left(12) != before->payload.left(12));
        QCOMPARE(after->payload.size(), before->payload.size());
        QCOMPARE(after->wrappedVaultKey, before->wrappedVaultKey);
        QCOMPARE(after->kdfSalt, before->kdfSalt);
        const auto payload = VaultCrypto::decryptPayload(*after, decoy.vaultKey);
        QVERIFY(payload);
        QCOMPARE(payload->entries, decoy.payload.entries);
        QCOMPARE(payload->revision, decoy.payload.revision);
        QCOMPARE(payload->lastModifiedAt, decoy.payload.lastModifiedAt);
        QCOMPARE(payload->lastModifiedDevice, decoy.payload.lastModifiedDevice);
        QVERIFY(carriesOnlyAPlaceholder(*payload, *m_folder->store));

        // Both files are as dirty as each other, written the same way, and of one length; so are the sync states.
        QVERIFY(m_folder->store->loadSyncState(decoy.vaultID).dirty);
        QVERIFY(m_folder->store->loadSyncState(real.vaultID).dirty);
        QCOMPARE(QFileInfo(m_folder->store->syncStateFilePath(decoy.vaultID)).size(),
                 QFileInfo(m_folder->store->syncStateFilePath(real.vaultID)).size());
        QCOMPARE(fileMode(decoyPath), 0600);
        const auto realBlob = m_folder->store->load(real.vaultID);
        QVERIFY(realBlob);
        QCOMPARE(realBlob->payload.size(), after->payload.size());
        QVERIFY(m_folder->store->listVersions(decoy.vaultID).isEmpty());
    }

    // With the decoy open, its writes cannot seal the other vault, whose key it does not have, but they write its
    // file again unchanged and mark it for the push: under duress the real vault's file and slot move as well.
    void theLinkedVaultRewritesTheOtherUnchanged()
    {
        const auto [real, decoy] = writeLinkedPair(*m_folder->store, realPassword, decoyPassword, {}, {});
        const QString realPath = m_folder->store->vaultFilePath(real.vaultID);
        const QByteArray realBefore = fileBytes(realPath);
        const auto inodeOf = [](const QString &path) {
            struct stat status = {};
            ::stat(QFile::encodeName(path).constData(), &status);
            return status.st_ino;
        };
        const auto realInode = inodeOf(realPath);
        QVERIFY(await(m_manager->unlock(decoyPassword)));
        QVERIFY(m_manager->addEntry(TestEntries::make(QStringLiteral("under pressure"))));
        QCOMPARE(fileBytes(realPath), realBefore);
        QVERIFY(inodeOf(realPath) != realInode); // replaced, as every write replaces a vault file
        QVERIFY(m_folder->store->loadSyncState(real.vaultID).dirty);
        QVERIFY(m_folder->store->loadSyncState(decoy.vaultID).dirty);
        // Nothing of the real vault reached the decoy.
        QVERIFY(
            carriesOnlyAPlaceholder(openFile(*m_folder->store, decoy.vaultID, decoyPassword)->payload, *m_folder->store)
            || openFile(*m_folder->store, decoy.vaultID, decoyPassword)->payload.linkedVaults.isEmpty());
    }

private:
    std::unique_ptr<Folder> m_folder;
    FixedClock m_clock;
    FixedBiometrics m_biometrics {false};
    std::unique_ptr<VaultManager> m_manager;
};

QTEST_GUILESS_MAIN(tst_VaultManagerLinkedVaults)
#include "tst_VaultManagerLinkedVaults.moc"
