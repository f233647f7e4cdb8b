/*
 * Checks how sync settings get to disk and back, and where the token ends up on the way. A test
 * writes through save() or plants a raw value, then loads it through a newly opened QSettings
 * together with an InMemorySecretStore, which can be told to fail. The file is also searched
 * directly for traces of the token. Two further tables cover isConfigured() and makeClient(),
 * which need neither file nor store. Each test function creates its own file and store where it
 * needs them, so the order of the tests does not matter.
 */
#include "Await.h"
#include "Storage/InMemorySecretStore.h"
#include "Sync/SyncSettings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Settings in a file of the test's own, so that what reaches the disk can be searched byte by byte.
class SettingsFile
{
public:
    // m_directory is declared before m_path and so is built first; in the other order the path
    // would be taken from a directory object that does not exist yet. The directory and the file
    // in it are removed when this object is destroyed.
    SettingsFile()
        : m_path(m_directory.filePath(QStringLiteral("Vellumor.conf")))
    {
    }

    // A fresh QSettings on the file, as a new run of the application would open it.
    std::unique_ptr<QSettings> open() const { return std::make_unique<QSettings>(m_path, QSettings::IniFormat); }

    // Plants a value without going through SyncSettings::save(), which is how the tests get
    // malformed values and ones with a clear token. sync() writes it out at once, so contents()
    // sees it.
    void storeRaw(const QVariant &value) const
    {
        auto settings = open();
        settings->setValue(SyncSettings::defaultsKey(), value);
        settings->sync();
    }
    // Gives the raw bytes of the file, with the escaping of QSettings in them, so searches are for
    // plain ASCII text. A file that cannot be opened reads as empty.
    QByteArray contents() const
    {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_directory;
    QString m_path;
};

// Switched on, with address and pin filled in, so the token alone decides whether the result
// counts as configured: configured(QString()) does not.
SyncSettings configured(const QString &token)
{
    return SyncSettings {QStringLiteral("https://192.168.1.10:8484"), token, QString(64, QLatin1Char('c')), true};
}

// Looks into the store directly, past load(), so that a token read from the file cannot be taken
// for one from the store.
std::optional<QByteArray> storedToken(const InMemorySecretStore &secrets)
{
    return secrets.secret(SyncSettings::tokenService(), SyncSettings::tokenAccount());
}

} // namespace

class tst_SyncSettings : public QObject
{
    Q_OBJECT

private slots:
    void nothingStoredGivesTheDefaults();
    void isConfigured_data();
    void isConfigured();
    void unreadableValuesGiveTheDefaults_data();
    void unreadableValuesGiveTheDefaults();
    void saveAndLoadRoundTrip_data();
    void saveAndLoadRoundTrip();
    void clearTokenOfAnOlderVersionIsReadAndMovedOnSave();
    void unavailableSecretStoreAtSaveWritesTheTokenNowhere();
    void unavailableSecretStoreAtLoadGivesAnEmptyToken();
    void savingAnEmptyTokenDeletesTheStoredOne();
    void makeClient_data();
    void makeClient();
};

void tst_SyncSettings::nothingStoredGivesTheDefaults()
{
    SettingsFile file;
    InMemorySecretStore secrets;
    // Even a token left in the secret store does not make a configuration out of nothing.
    QVERIFY(await(secrets.store(SyncSettings::tokenService(), SyncSettings::tokenAccount(), "orphan")).has_value());
    // The QSettings is a temporary that lives until the end of the whole expression, so it
    // outlasts the awaited load. The same holds for the saves below, where its destruction also
    // writes pending changes to the file.
    const SyncSettings loaded = await(SyncSettings::load(*file.open(), secrets));
    QCOMPARE(loaded, SyncSettings());
    QCOMPARE(loaded.serverURLString, QString());
    QCOMPARE(loaded.token, QString());
    QCOMPARE(loaded.pinnedCertSHA256, QString());
    QCOMPARE(loaded.enabled, false);
    QVERIFY(!loaded.isConfigured());
}

void tst_SyncSettings::isConfigured_data()
{
    QTest::addColumn<SyncSettings>("settings");
    QTest::addColumn<bool>("expected");
    const QString url = QStringLiteral("https://127.0.0.1:8484");
    // Address, token and switch must all be there; the pin may be empty, as it is in each row. The
    // three false rows each take away just one of them.
    QTest::newRow("all there") << SyncSettings {url, QStringLiteral("t"), QString(), true} << true;
    QTest::newRow("switched off") << SyncSettings {url, QStringLiteral("t"), QString(), false} << false;
    QTest::newRow("no address") << SyncSettings {QString(), QStringLiteral("t"), QString(), true} << false;
    QTest::newRow("no token") << SyncSettings {url, QString(), QString(), true} << false;
    // Nothing is trimmed or parsed here.
    QTest::newRow("blank token counts") << SyncSettings {url, QStringLiteral(" "), QString(), true} << true;
    QTest::newRow("address that is no URL counts")
        << SyncSettings {QStringLiteral("not a url"), QStringLiteral("t"), QString(), true} << true;
}

void tst_SyncSettings::isConfigured()
{
    QFETCH(SyncSettings, settings);
    QFETCH(bool, expected);
    QCOMPARE(settings.isConfigured(), expected);
}

// Reading is all or nothing: one missing field or one of the wrong type discards the whole value,
// address included. No type is converted, so "true" and 1 are not accepted for the switch.
void tst_SyncSettings::unreadableValuesGiveTheDefaults_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("without enabled") << QVariant(
        QByteArray(R"({"serverURLString":"https://h:1","token":"t","pinnedCertSHA256":"ab"})"));
    QTest::newRow("enabled as a string") << QVariant(
        QByteArray(R"({"serverURLString":"https://h:1","token":"t","pinnedCertSHA256":"","enabled":"true"})"));
    QTest::newRow("enabled as a number") << QVariant(
        QByteArray(R"({"serverURLString":"https://h:1","token":"t","pinnedCertSHA256":"","enabled":1})"));
    QTest::newRow("address as a number") << QVariant(
        QByteArray(R"({"serverURLString":8484,"token":"t","pinnedCertSHA256":"","enabled":true})"));
    QTest::newRow("token null") << QVariant(
        QByteArray(R"({"serverURLString":"https://h:1","token":null,"pinnedCertSHA256":"","enabled":true})"));
    QTest::newRow("pin missing") << QVariant(
        QByteArray(R"({"serverURLString":"https://h:1","token":"t","enabled":true})"));
    QTest::newRow("array") << QVariant(QByteArray(R"([{"serverURLString":"https://h:1"}])"));
    QTest::newRow("not JSON") << QVariant(QByteArray("serverURLString=https://h:1"));
    QTest::newRow("empty bytes") << QVariant(QByteArray());
    // The same JSON would be read if it were stored as bytes; as text its QVariant has another
    // type and is refused.
    QTest::newRow("text instead of bytes") << QVariant(
        QString::fromUtf8(R"({"serverURLString":"https://h:1","token":"t","pinnedCertSHA256":"","enabled":true})"));
}

void tst_SyncSettings::unreadableValuesGiveTheDefaults()
{
    QFETCH(QVariant, stored);
    SettingsFile file;
    file.storeRaw(stored);
    InMemorySecretStore secrets;
    // With a token in the store, equality with the defaults also shows that an unreadable value
    // does not pull in that token on its own.
    QVERIFY(await(secrets.store(SyncSettings::tokenService(), SyncSettings::tokenAccount(), "stored")).has_value());

    QCOMPARE(await(SyncSettings::load(*file.open(), secrets)), SyncSettings());
    // Left as it was for whoever can read it.
    QCOMPARE(file.open()->value(SyncSettings::defaultsKey()), stored);
}

void tst_SyncSettings::saveAndLoadRoundTrip_data()
{
    QTest::addColumn<SyncSettings>("settings");
    // Each token contains "vellumor-token" in plain ASCII, the text the test searches the file
    // for; a token without it would pass that search unnoticed.
    QTest::newRow("ASCII token") << configured(QStringLiteral("vellumor-token-7f3e9a"));
    QTest::newRow("Chinese token") << configured(QStringLiteral("vellumor-token-令牌密钥-🔑"));
    QTest::newRow("token with blanks kept") << configured(QStringLiteral("  vellumor-token-padded  "));
    QTest::newRow("switched off, no pin") << SyncSettings {QStringLiteral("https://服务器.example:8484/sync/"),
                                                           QStringLiteral("vellumor-token-off"), QString(), false};
}

void tst_SyncSettings::saveAndLoadRoundTrip()
{
    QFETCH(SyncSettings, settings);
    SettingsFile file;
    InMemorySecretStore secrets;

    const auto saved = await(settings.save(*file.open(), secrets));
    QVERIFY(saved.has_value());
    QCOMPARE(await(SyncSettings::load(*file.open(), secrets)), settings);
    QCOMPARE(storedToken(secrets), std::optional<QByteArray>(settings.token.toUtf8()));

    // The token is in the secret store only: neither the file nor the JSON value holds any part of it.
    QVERIFY(!file.contents().contains("vellumor-token"));
    const QJsonObject json
        = QJsonDocument::fromJson(file.open()->value(SyncSettings::defaultsKey()).toByteArray()).object();
    QCOMPARE(json.keys(),
             (QStringList {QStringLiteral("enabled"), QStringLiteral("pinnedCertSHA256"),
                           QStringLiteral("serverURLString"), QStringLiteral("token")}));
    // Comparing QJsonValues tells an empty text from a missing key or null. load() refuses a null
    // token, so the key has to stay with a text in it.
    QCOMPARE(json.value(QLatin1String("token")), QJsonValue(QString()));
    QCOMPARE(json.value(QLatin1String("serverURLString")).toString(), settings.serverURLString);
    QCOMPARE(json.value(QLatin1String("enabled")), QJsonValue(settings.enabled));
}

void tst_SyncSettings::clearTokenOfAnOlderVersionIsReadAndMovedOnSave()
{
    SettingsFile file;
    // The extra field "written" is no part of SyncSettings and must not make the value unreadable.
    file.storeRaw(QByteArray(R"({"serverURLString":"https://127.0.0.1:8484","token":"vellumor-token-legacy",)"
                             R"("pinnedCertSHA256":"ab","enabled":true,"written":"by an older version"})"));
    InMemorySecretStore secrets;
    // A clear token in the value wins over an item left in the store.
    QVERIFY(await(secrets.store(SyncSettings::tokenService(), SyncSettings::tokenAccount(), "older item")).has_value());

    SyncSettings loaded = await(SyncSettings::load(*file.open(), secrets));
    QCOMPARE(loaded,
             (SyncSettings {QStringLiteral("https://127.0.0.1:8484"), QStringLiteral("vellumor-token-legacy"),
                            QStringLiteral("ab"), true}));
    QVERIFY(file.contents().contains("vellumor-token-legacy")); // loading alone changes nothing

    QVERIFY(await(loaded.save(*file.open(), secrets)).has_value());
    QVERIFY(!file.contents().contains("vellumor-token-legacy"));
    QCOMPARE(storedToken(secrets), std::optional<QByteArray>("vellumor-token-legacy"));
    QCOMPARE(await(SyncSettings::load(*file.open(), secrets)), loaded);
}

void tst_SyncSettings::unavailableSecretStoreAtSaveWritesTheTokenNowhere()
{
    SettingsFile file;
    // The file starts with a clear token, so the failing save has two to keep off the disk: the
    // new one and this one.
    file.storeRaw(QByteArray(R"({"serverURLString":"https://old:1","token":"vellumor-token-legacy",)"
                             R"("pinnedCertSHA256":"","enabled":false})"));
    InMemorySecretStore secrets;
    secrets.setFailure(SecretStoreError::unavailable);
    const SyncSettings settings = configured(QStringLiteral("vellumor-token-new"));

    const auto saved = await(settings.save(*file.open(), secrets));
    QVERIFY(!saved.has_value());
    QCOMPARE(saved.error(), SecretStoreError::unavailable);
    QCOMPARE(settings.token, QStringLiteral("vellumor-token-new")); // the caller's copy keeps it for this run

    // Neither the new token nor the old clear one is left anywhere.
    QVERIFY(!file.contents().contains("vellumor-token"));
    QCOMPARE(secrets.count(), 0);
    // The rest of the settings is saved, switched off: after a restart it does not read as on but unconfigured.
    secrets.setFailure(std::nullopt);
    SyncSettings expected = settings;
    expected.token.clear();
    expected.enabled = false;
    // The store works again but has no item; load() takes that as an empty token, not as a
    // failure.
    QCOMPARE(await(SyncSettings::load(*file.open(), secrets)), expected);
}

void tst_SyncSettings::unavailableSecretStoreAtLoadGivesAnEmptyToken()
{
    SettingsFile file;
    InMemorySecretStore secrets;
    const SyncSettings settings = configured(QStringLiteral("vellumor-token"));
    QVERIFY(await(settings.save(*file.open(), secrets)).has_value());

    // Locked and unavailable look the same to the caller of load(): all fields but the token
    // arrive. enabled stays true here, unlike after a failed save, and the empty token alone makes
    // isConfigured() false.
    for (const SecretStoreError failure : {SecretStoreError::unavailable, SecretStoreError::locked}) {
        secrets.setFailure(failure);
        SyncSettings expected = settings;
        expected.token.clear();
        const SyncSettings loaded = await(SyncSettings::load(*file.open(), secrets));
        QCOMPARE(loaded, expected);
        QVERIFY(!loaded.isConfigured());
    }
}

void tst_SyncSettings::savingAnEmptyTokenDeletesTheStoredOne()
{
    SettingsFile file;
    InMemorySecretStore secrets;
    QVERIFY(await(configured(QStringLiteral("vellumor-token")).save(*file.open(), secrets)).has_value());
    QCOMPARE(secrets.count(), 1);

    const SyncSettings withoutToken = configured(QString());
    QVERIFY(await(withoutToken.save(*file.open(), secrets)).has_value());
    // The item is removed, not overwritten with an empty one, which would still count as one.
    QCOMPARE(secrets.count(), 0);
    // A successful save keeps enabled as it is even without a token; only the failed save above
    // switches it off.
    QCOMPARE(await(SyncSettings::load(*file.open(), secrets)), withoutToken);
}

// Rows without a client carry an empty baseURL only to fill the column; makeClient() returns
// before comparing it.
void tst_SyncSettings::makeClient_data()
{
    QTest::addColumn<SyncSettings>("settings");
    QTest::addColumn<bool>("client");
    QTest::addColumn<QUrl>("baseURL");

    const QString token = QStringLiteral(" token ");
    QTest::newRow("configured") << SyncSettings {QStringLiteral("https://127.0.0.1:8484"), token, QStringLiteral("ab"),
                                                 true}
                                << true << QUrl(QStringLiteral("https://127.0.0.1:8484"));
    QTest::newRow("configured without pin")
        << SyncSettings {QStringLiteral("https://127.0.0.1:8484/sync/"), token, QString(), true} << true
        << QUrl(QStringLiteral("https://127.0.0.1:8484/sync/"));
    // Parses (as the scheme "nas.local"), so the client exists; its requests then fail as invalidURL.
    QTest::newRow("host and port without scheme")
        << SyncSettings {QStringLiteral("nas.local:8484"), token, QString(), true} << true
        << QUrl(QStringLiteral("nas.local:8484"));
    QTest::newRow("switched off") << SyncSettings {QStringLiteral("https://127.0.0.1:8484"), token, QString(), false}
                                  << false << QUrl();
    QTest::newRow("no token") << SyncSettings {QStringLiteral("https://127.0.0.1:8484"), QString(), QString(), true}
                              << false << QUrl();
    // QUrl's tolerant mode would turn the blank into %20, so getting no client here means that the
    // address is parsed strictly.
    QTest::newRow("address that does not parse")
        << SyncSettings {QStringLiteral("https://127.0.0.1:8484/a b"), token, QString(), true} << false << QUrl();
    // A port has 16 bits, so 65535 is the highest; 99999 makes the whole address invalid.
    QTest::newRow("port out of range") << SyncSettings {QStringLiteral("https://127.0.0.1:99999"), token, QString(),
                                                        true}
                                       << false << QUrl();
}

void tst_SyncSettings::makeClient()
{
    QFETCH(SyncSettings, settings);
    QFETCH(bool, client);
    QFETCH(QUrl, baseURL);

    const std::optional<SyncClient> made = settings.makeClient();
    QCOMPARE(made.has_value(), client);
    if (!made)
        return;
    QCOMPARE(made->baseURL(), baseURL);
    QCOMPARE(made->token(), settings.token); // as stored, not trimmed
}

QTEST_GUILESS_MAIN(tst_SyncSettings)
#include "tst_SyncSettings.moc"
