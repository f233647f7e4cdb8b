#include "Crypto/AesGcm.h"
#include "Crypto/VaultCrypto.h"
#include "DecoyCatalogue.h"
#include "Generator/DecoyVaultFactory.h"
#include "TestEntries.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {
const QString fixturePassword = QStringLiteral("固定 fixture 口令");
const QString linkedFixturePassword = QStringLiteral("另一个 fixture 口令");
const QString dataDir = QStringLiteral(VELLUMOR_TEST_DATA_DIR "/VaultFiles/");

// An entry as people keep them: a service name, an e-mail address, a generated password, a login page.
VaultEntry typicalEntry(int number)
{
    VaultEntry entry = TestEntries::make(QStringLiteral("Example Service %1").arg(number));
    entry.username = QStringLiteral("someone.name%1@example.com").arg(number);
    entry.password = QStringLiteral("xK9#mP2$vL7!qR4&wT%1").arg(number % 10);
    entry.url = QStringLiteral("https://login.example-%1.com/account").arg(number);
    entry.notes = number % 5 == 0 ? QStringLiteral("备用邮箱找回") : QString();
    entry.isFavorite = number % 7 == 0;
    return entry;
}

QList<VaultEntry> typicalEntries(int count)
{
    QList<VaultEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.append(typicalEntry(i));
    return entries;
}

// A vault record with a random key; sealing needs no password, so no derivation is spent.
VaultCrypto::UnlockedVault vaultWith(QList<VaultEntry> entries)
{
    SecureBytes key {std::size_t(AesGcm::keyLength)};
    if (!RandomSource::system().fill(key.span()))
        qFatal("random source failed");
    const QUuid id = QUuid::createUuid();
    return {id, std::move(key),
            VaultPayload {
                std::move(entries), 3, QStringLiteral("Mac"), Timestamp::fromSeconds(1'700'000'000), std::nullopt, {}},
            VaultBlob {1, id, QByteArray(32, 's'), 600000, QByteArray(60, 'w'), {}}};
}

QByteArray plaintextOf(const VaultCrypto::UnlockedVault &vault, const VaultBlob &blob)
{
    const auto opened = AesGcm::open(vault.vaultKey, blob.payload, VaultCrypto::payloadAssociatedData(blob.vaultID));
    return opened ? opened->view().toByteArray() : QByteArray();
}

VaultBlob readFixture(const QString &name)
{
    QFile file(dataDir + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    const auto blob = VaultCrypto::decode(file.readAll());
    if (!blob)
        qFatal("unreadable fixture %s", qPrintable(name));
    return *blob;
}
} // namespace

class tst_PayloadPadding : public QObject
{
    Q_OBJECT

private slots:
    // A vault with sample entries and real vaults of up to several hundred entries seal to the same length, so
    // that neither the file nor the server's copy tells which one holds more.
    void smallVaultsAllSealToOneLength_data()
    {
        QTest::addColumn<int>("entryCount");
        QTest::newRow("empty") << 0;
        QTest::newRow("one entry") << 1;
        QTest::newRow("a hundred entries") << 100;
        QTest::newRow("four hundred entries") << 400;
    }

    void smallVaultsAllSealToOneLength()
    {
        QFETCH(int, entryCount);
        const auto sampleEntries
            = DecoyVaultFactory::generateEntries(Timestamp::fromSeconds(1'750'000'000), DecoyCatalogue::standard());
        QVERIFY(sampleEntries);
        const auto samples = vaultWith(*sampleEntries);
        const auto sealedSamples = samples.seal();
        const auto vault = vaultWith(typicalEntries(entryCount));
        const auto sealed = vault.seal();
        QVERIFY(sealed && sealedSamples);
        QCOMPARE(sealed->payload.size(), sealedSamples->payload.size());
        QCOMPARE(sealed->payload.size(), VaultCrypto::smallestPaddedPayload + AesGcm::overhead);
        // Same length of file too, up to the escaped slashes of random Base64 text.
        QVERIFY(qAbs(VaultCrypto::encode(*sealed).size() - VaultCrypto::encode(*sealedSamples).size()) < 600);

        const auto read = VaultCrypto::decryptPayload(*sealed, vault.vaultKey);
        QVERIFY(read);
        QCOMPARE(read->entries, vault.payload.entries);
        QCOMPARE(read->revision, 3);
    }

    // The padding goes exactly up to a class: a text that just fits stays in the class, one byte more moves up,
    // and a large vault pays at most a quarter and a page on top of its own length.
    void classBoundaries()
    {
        auto vault = vaultWith({typicalEntry(1)});
        const qsizetype paddingMember = QByteArrayView(",\"padding\":\"\"").size();
        const qsizetype fits = VaultCrypto::smallestPaddedPayload - paddingMember;
        vault.payload.entries[0].notes = QString(fits - vault.payload.toJson().size(), u'n');
        QCOMPARE(vault.payload.toJson().size(), fits);
        auto sealed = vault.seal();
        QVERIFY(sealed);
        QCOMPARE(sealed->payload.size() - AesGcm::overhead, VaultCrypto::smallestPaddedPayload);
        const QJsonObject justFits = QJsonDocument::fromJson(plaintextOf(vault, *sealed)).object();
        QCOMPARE(justFits[u"padding"].toString(), QString());

        vault.payload.entries[0].notes += u'n';
        sealed = vault.seal();
        QVERIFY(sealed);
        const qsizetype nextClass = sealed->payload.size() - AesGcm::overhead;
        QVERIFY(nextClass > VaultCrypto::smallestPaddedPayload);
        QVERIFY(nextClass <= VaultCrypto::smallestPaddedPayload * 5 / 4 + 4096);
        QVERIFY(VaultCrypto::decryptPayload(*sealed, vault.vaultKey));

        const auto large = vaultWith(typicalEntries(3000));
        const auto sealedLarge = large.seal();
        QVERIFY(sealedLarge);
        const qsizetype bare = large.payload.toJson().size();
        const qsizetype padded = sealedLarge->payload.size() - AesGcm::overhead;
        QVERIFY(padded > bare);
        QVERIFY2(padded <= bare * 5 / 4 + 4096, qPrintable(QStringLiteral("%1 for %2").arg(padded).arg(bare)));
    }

    // Any JSON reader sees one more member, a string of spaces, and every other member as before.
    void paddingIsAnOrdinaryMember()
    {
        const auto vault = vaultWith({typicalEntry(1), typicalEntry(2)});
        const auto sealed = vault.seal();
        QVERIFY(sealed);
        const QByteArray text = plaintextOf(vault, *sealed);
        QJsonParseError error;
        QJsonObject object = QJsonDocument::fromJson(text, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QString padding = object.take(u"padding").toString();
        QVERIFY(!padding.isEmpty());
        QCOMPARE(padding, QString(padding.size(), u' '));
        QCOMPARE(object, QJsonDocument::fromJson(vault.payload.toJson()).object());
    }

    // Files written before padding, and files written with padding and a linked vault, open with this build.
    // (The padded pair was also opened, listed and edited with the build that preceded padding.)
    void fixturesOpen_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("padded");
        QTest::addColumn<int>("links");
        const QStringList fixtureTitles {QStringLiteral("淘宝"), QStringLiteral("GitHub"), QStringLiteral("Old forum")};
        QTest::newRow("written before padding")
            << QStringLiteral("unpadded.vault") << fixturePassword << fixtureTitles << false << 0;
        QTest::newRow("padded, carrying a link")
            << QStringLiteral("padded.vault") << fixturePassword << fixtureTitles << true << 1;
        QTest::newRow("padded, linked to") << QStringLiteral("linked.vault") << linkedFixturePassword
                                           << QStringList {QStringLiteral("Steam")} << true << 0;
    }

    void fixturesOpen()
    {
        QFETCH(QString, file);
        QFETCH(QString, password);
        QFETCH(QStringList, titles);
        QFETCH(bool, padded);
        QFETCH(int, links);
        const VaultBlob blob = readFixture(file);
        QCOMPARE(blob.payload.size() == VaultCrypto::smallestPaddedPayload + AesGcm::overhead, padded);
        const auto vault = VaultCrypto::unlock(blob, password);
        QVERIFY(vault);
        QStringList read;
        for (const VaultEntry &entry : vault->payload.entries)
            read.append(entry.title);
        QCOMPARE(read, titles);
        QCOMPARE(vault->payload.linkedVaults.size(), links);
        if (titles.size() == 3) {
            QCOMPARE(vault->payload.entries[1].totpSecret.value_or(QString()).left(15),
                     QStringLiteral("otpauth://totp/"));
            QVERIFY(vault->payload.entries[2].deletedAt);
            QCOMPARE(vault->payload.lastModifiedDevice, QStringLiteral("Fixture Mac"));
        }

        // Sealed again by this build, the vault is padded and keeps what it held.
        const auto resealed = vault->seal();
        QVERIFY(resealed);
        QCOMPARE(resealed->payload.size(), VaultCrypto::smallestPaddedPayload + AesGcm::overhead);
        const auto reread = VaultCrypto::decryptPayload(*resealed, vault->vaultKey);
        QVERIFY(reread);
        QCOMPARE(reread->entries, vault->payload.entries);
        QCOMPARE(reread->linkedVaults.size(), links);
    }

    // The link in the padded fixture is the other fixture's identifier and key: it opens that vault without its
    // password, and nothing in that vault leads back.
    void fixtureLinkOpensTheLinkedVault()
    {
        const auto carrier = VaultCrypto::unlock(readFixture(QStringLiteral("padded.vault")), fixturePassword);
        QVERIFY(carrier);
        QCOMPARE(carrier->payload.linkedVaults.size(), 1);
        const LinkedVault &link = carrier->payload.linkedVaults.first();
        const VaultBlob linked = readFixture(QStringLiteral("linked.vault"));
        QCOMPARE(link.vaultID, linked.vaultID);
        const auto payload = VaultCrypto::decryptPayload(linked, link.vaultKey);
        QVERIFY(payload);
        QCOMPARE(payload->entries.first().title, QStringLiteral("Steam"));
        QVERIFY(payload->linkedVaults.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_PayloadPadding)
#include "tst_PayloadPadding.moc"
