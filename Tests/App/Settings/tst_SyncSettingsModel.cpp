// The sync settings form without a display: its rules, the save, one-click pairing from the local
// server's files, and the texts of the checks that fail before anything is sent.
#include "SettingsFixture.h"
#include "Views/Settings/SyncSettingsModel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Returns size random bytes, each from 0 to 255. They stand in for a certificate's DER: the
// pairing cases only compare Base64 decoding and a hash, so no real X.509 structure is needed. The
// generator is not seeded here, so the bytes differ from run to run and no case may expect a fixed
// hash.
QByteArray randomBytes(qsizetype size)
{
    // Uninitialized leaves the contents undefined until the loop has written every position.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Gives the digest as 64 lower case hex digits without separators, the form the pairing puts into
// the fingerprint field and into the saved pin.
QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A PEM block with Base64 lines of 64 characters, ending each line with lineBreak.
QByteArray pemBlock(const QByteArray &der, const QByteArray &lineBreak = "\n")
{
    // 700 bytes become 936 Base64 characters with two "=" at the end: 14 full lines and a last one
    // of 40. 300 bytes divide evenly by three and give 400 characters without padding.
    const QByteArray base64 = der.toBase64();
    QByteArray pem = "-----BEGIN CERTIFICATE-----" + lineBreak;
    // mid() stops at the end of the data, so the last line may be shorter than 64. lineBreak also
    // follows both marker lines, so a case that passes blanks or "\r\n" puts them after the
    // markers too.
    for (qsizetype i = 0; i < base64.size(); i += 64)
        pem += base64.mid(i, 64) + lineBreak;
    return pem + "-----END CERTIFICATE-----" + lineBreak;
}

// A home folder for the pairing with whichever of the server's files the case writes.
struct ServerHome
{
    // Deletes the folder with everything in it when the struct goes out of scope, so it has to
    // outlive the model's last pairing call.
    QTemporaryDir home;

    QString path() const { return home.path(); }
    void write(const QString &name, const QByteArray &contents) const
    {
        // mkpath() also succeeds when the folder is already there, so a case may write config.json
        // and cert.pem in separate calls, even with a pairing attempt between them.
        QDir().mkpath(QDir(home.path()).filePath(QStringLiteral(".vellumor-server")));
        QFile file(QDir(home.path()).filePath(QStringLiteral(".vellumor-server/") + name));
        // A failed QVERIFY returns from write() only. The case is marked as failed but its code
        // carries on after the call.
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is closed, and its contents flushed, when it goes out of scope at the end of
        // write(), so a pairing started afterwards reads all of it.
        file.write(contents);
    }
};

const QByteArray goodConfig = R"({"token":"tok-123","port":8484})";

} // namespace

// Qt Test runs the private slots in the order they are declared and calls each case once for every
// row of its _data slot. Cases that need a model build their own fixture, so no settings carry
// over from one case or row to the next.
class tst_SyncSettingsModel : public QObject
{
    Q_OBJECT

private slots:
    void formatFingerprint_data();
    void formatFingerprint();
    void previewIgnoresTypedColons_data();
    void previewIgnoresTypedColons();
    void enablingRules_data();
    void enablingRules();
    void loadsTheCurrentSettings();
    void saveNormalisesTheFields_data();
    void saveNormalisesTheFields();
    void saveStoresTheSettingsAndSyncs();
    void aRefusedTokenIsSaidAndLastsOnlyThisRun();
    void addressesThatDoNotParse_data();
    void addressesThatDoNotParse();
    void pairingFailures_data();
    void pairingFailures();
    void pairingFillsSavesAndSyncs_data();
    void pairingFillsSavesAndSyncs();
};

// The format is pairs joined by ":" with eight pairs to a line. A line that is followed by another
// keeps its colon before the break, so 16 digits give one line without a colon at the end, and 18
// digits give "...ef:" and then "01". An odd digit is left alone at the end: "abc" becomes "ab:c".
void tst_SyncSettingsModel::formatFingerprint_data()
{
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<QString>("formatted");

    // 64 digits are 32 pairs, so exactly four lines. Upper case shows that the formatter does not
    // change the case of what it gets.
    const QString upper = QStringLiteral("AB12CD34EF56AB78CD90EF12AB34CD56EF78AB90CD12EF34AB56CD78EF90AB12");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("one") << QStringLiteral("a") << QStringLiteral("a");
    QTest::newRow("one pair") << QStringLiteral("ab") << QStringLiteral("ab");
    QTest::newRow("odd") << QStringLiteral("abc") << QStringLiteral("ab:c");
    QTest::newRow("one line exactly") << QStringLiteral("0123456789abcdef")
                                      << QStringLiteral("01:23:45:67:89:ab:cd:ef");
    QTest::newRow("spills into a second line")
        << QStringLiteral("0123456789abcdef01") << QStringLiteral("01:23:45:67:89:ab:cd:ef:\n01");
    QTest::newRow("64 digits, case kept") << upper
                                          << QStringLiteral("AB:12:CD:34:EF:56:AB:78:\n"
                                                            "CD:90:EF:12:AB:34:CD:56:\n"
                                                            "EF:78:AB:90:CD:12:EF:34:\n"
                                                            "AB:56:CD:78:EF:90:AB:12");
}

void tst_SyncSettingsModel::formatFingerprint()
{
    QFETCH(QString, fingerprint);
    QFETCH(QString, formatted);
    QCOMPARE(SyncSettingsModel::formatFingerprint(fingerprint), formatted);
}

void tst_SyncSettingsModel::previewIgnoresTypedColons_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    const QString digits = QStringLiteral("ab12cd34ef56ab78cd90ef12ab34cd56ef78ab90cd12ef34ab56cd78ef90ab12");
    const QString shown = SyncSettingsModel::formatFingerprint(digits);
    QString colons;
    // Builds the AB:12:... form. Only i = 0 gets no colon in front, so 64 digits become 32 pairs
    // with 31 colons between them, 95 characters in all.
    for (qsizetype i = 0; i < digits.size(); i += 2)
        colons += (i ? QStringLiteral(":") : QString()) + digits.mid(i, 2).toUpper();
    QTest::newRow("plain digits") << digits << shown;
    QTest::newRow("upper case with colons, as a terminal prints it")
        << colons << SyncSettingsModel::formatFingerprint(digits.toUpper());
    // The colons are taken out before the digits are paired again: "ab:1" becomes "ab1", which is
    // shown as "ab:1". Pairing the typed text as it stands would give "ab::1".
    QTest::newRow("a stray colon") << QStringLiteral("ab:1") << QStringLiteral("ab:1");
}

void tst_SyncSettingsModel::previewIgnoresTypedColons()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    AppFixture app;
    SyncSettingsModel model(app.start());
    model.setFingerprint(typed);
    QCOMPARE(model.formattedFingerprint(), shown);
    QCOMPARE(model.fingerprint(), typed); // the field keeps what was typed
}

// The certificate section depends on the address starting with https in any case, the probe on
// there being an address, and the test on an address and a token. The address is not trimmed for
// the first rule: with a blank in front the section stays hidden although the probe is allowed.
void tst_SyncSettingsModel::enablingRules_data()
{
    QTest::addColumn<QString>("serverURL");
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("certificateSection");
    QTest::addColumn<bool>("canProbe");
    QTest::addColumn<bool>("canTest");

    QTest::newRow("nothing typed") << QString() << QString() << false << false << false;
    QTest::newRow("token only") << QString() << QStringLiteral("t") << false << false << false;
    QTest::newRow("https without token") << QStringLiteral("https://10.0.0.2:8484") << QString() << true << true
                                         << false;
    QTest::newRow("https with token") << QStringLiteral("https://10.0.0.2:8484") << QStringLiteral("t") << true << true
                                      << true;
    QTest::newRow("capital HTTPS") << QStringLiteral("HTTPS://10.0.0.2:8484") << QStringLiteral("t") << true << true
                                   << true;
    QTest::newRow("plain http") << QStringLiteral("http://10.0.0.2:8484") << QStringLiteral("t") << false << true
                                << true;
    QTest::newRow("blank before https") << QStringLiteral(" https://10.0.0.2") << QString() << false << true << false;
}

void tst_SyncSettingsModel::enablingRules()
{
    QFETCH(QString, serverURL);
    QFETCH(QString, token);
    AppFixture app;
    SyncSettingsModel model(app.start());
    // The spies are attached before the setters run, otherwise the changes they are meant to count
    // would be missed.
    QSignalSpy probeChanged(&model, &SyncSettingsModel::canProbeChanged);
    QSignalSpy testChanged(&model, &SyncSettingsModel::canTestChanged);

    model.setServerURL(serverURL);
    model.setToken(token);

    // QTEST compares with the column of the given name in the current row, so the expected values
    // need no QFETCH.
    QTEST(model.showsCertificateSection(), "certificateSection");
    QTEST(model.canProbe(), "canProbe");
    QTEST(model.canTest(), "canTest");
    // The views follow the rules through their signals.
    QCOMPARE(probeChanged.size(), model.canProbe() ? 1 : 0);
    // Both rules start out false, so a rule that ends up true must have signalled once and one
    // that stays false not at all. With a token but no address, for example, the second setter
    // changes the token and canTest still may not signal.
    QCOMPARE(testChanged.size(), model.canTest() ? 1 : 0);
}

void tst_SyncSettingsModel::loadsTheCurrentSettings()
{
    SettingsFixture fixture;
    const SyncSettings settings {QStringLiteral("https://10.0.0.2:8484"), QStringLiteral("tok"),
                                 QStringLiteral("ab:CD"), true};
    // The settings have to be in place before the model is made, because the form is expected to
    // be filled as soon as it is constructed.
    fixture.configure(settings);

    SyncSettingsModel model(fixture.state());
    QCOMPARE(model.serverURL(), settings.serverURLString);
    QCOMPARE(model.token(), settings.token);
    // The pin "ab:CD" arrives in the field with its colon and mixed case. Normalising belongs to
    // saving, not to loading.
    QCOMPARE(model.fingerprint(), settings.pinnedCertSHA256);
    QVERIFY(model.enabled());
    QVERIFY(!model.testing());
    QVERIFY(!model.testResult());
    QVERIFY(!model.pairError());
}

// The address and the token lose blanks and tabs at both ends and nothing else: a line break at an
// end and blanks in the middle are saved as typed. The pin loses its colons and turns to lower
// case, so "AB:CD:EF:01" is saved as "abcdef01", but it is not trimmed.
void tst_SyncSettingsModel::saveNormalisesTheFields_data()
{
    QTest::addColumn<QString>("serverURL");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<QString>("savedURL");
    QTest::addColumn<QString>("savedToken");
    QTest::addColumn<QString>("savedPin");

    QTest::newRow("as typed") << QStringLiteral("https://10.0.0.2:8484") << QStringLiteral("tok")
                              << QStringLiteral("abcdef") << QStringLiteral("https://10.0.0.2:8484")
                              << QStringLiteral("tok") << QStringLiteral("abcdef");
    QTest::newRow("blanks and tabs trimmed")
        << QStringLiteral(" \thttps://10.0.0.2:8484\t ") << QStringLiteral("\t tok ") << QString()
        << QStringLiteral("https://10.0.0.2:8484") << QStringLiteral("tok") << QString();
    QTest::newRow("line breaks stay") << QStringLiteral("https://10.0.0.2:8484\n") << QStringLiteral("\ntok")
                                      << QString() << QStringLiteral("https://10.0.0.2:8484\n")
                                      << QStringLiteral("\ntok") << QString();
    QTest::newRow("inner blanks stay") << QStringLiteral("https://10.0.0.2 :8484") << QStringLiteral("t o k")
                                       << QString() << QStringLiteral("https://10.0.0.2 :8484")
                                       << QStringLiteral("t o k") << QString();
    QTest::newRow("pin upper case with colons")
        << QStringLiteral("https://h") << QStringLiteral("t") << QStringLiteral("AB:CD:EF:01")
        << QStringLiteral("https://h") << QStringLiteral("t") << QStringLiteral("abcdef01");
    // Only ":" goes; anything else stays for the pin check to refuse.
    QTest::newRow("pin keeps blanks") << QStringLiteral("https://h") << QStringLiteral("t") << QStringLiteral(" AB CD ")
                                      << QStringLiteral("https://h") << QStringLiteral("t")
                                      << QStringLiteral(" ab cd ");
}

void tst_SyncSettingsModel::saveNormalisesTheFields()
{
    QFETCH(QString, serverURL);
    QFETCH(QString, token);
    QFETCH(QString, fingerprint);
    SettingsFixture fixture;
    SyncSettingsModel model(fixture.state());
    model.setServerURL(serverURL);
    model.setToken(token);
    model.setFingerprint(fingerprint);
    model.setEnabled(true);

    model.save();

    // Read straight after save() with no waiting, so the state must hold the new settings by the
    // time the call returns. Writing them to storage may take longer.
    const SyncSettings &saved = fixture.state().syncSettings();
    QTEST(saved.serverURLString, "savedURL");
    QTEST(saved.token, "savedToken");
    QTEST(saved.pinnedCertSHA256, "savedPin");
    QVERIFY(saved.enabled);
    // The form keeps what was typed.
    QCOMPARE(model.serverURL(), serverURL);
    QCOMPARE(model.fingerprint(), fingerprint);
}

void tst_SyncSettingsModel::saveStoresTheSettingsAndSyncs()
{
    SettingsFixture fixture;
    SyncSettingsModel model(fixture.state());
    model.setServerURL(QStringLiteral("https://10.0.0.2:8484 "));
    model.setToken(QStringLiteral("tok-9"));
    model.setFingerprint(QStringLiteral("AB:CD"));
    model.setEnabled(true);

    model.save();

    const SyncSettings expected {QStringLiteral("https://10.0.0.2:8484"), QStringLiteral("tok-9"),
                                 QStringLiteral("abcd"), true};
    // Applying the settings happens within save(), so it is compared directly. The sync run starts
    // later from the event loop and has to be waited for.
    QCOMPARE(fixture.appliedSettings.size(), 1);
    QVERIFY(fixture.appliedSettings.constLast() == expected);
    QTRY_COMPARE(fixture.app.sync->runs, 1);
    // Compares what can be read back from storage, not what the running state holds, so a save
    // that only changed memory would fail here.
    QVERIFY(fixture.stored() == expected);
    QVERIFY(!model.testResult()); // the save shows nothing about itself

    // Switching sync off is saved too, and then nothing syncs.
    model.setEnabled(false);
    model.save();
    // The stored settings are polled because the write may finish after save() has returned.
    QTRY_VERIFY(!fixture.stored().enabled);
    QVERIFY(!fixture.state().syncConfigured());
    // A sync that must not happen gives nothing to wait for. The event loop gets 100 ms in which
    // an unwanted run could start, and the count then still has to be the 1 from the first save.
    QTest::qWait(100);
    QCOMPARE(fixture.app.sync->runs, 1);
}

void tst_SyncSettingsModel::aRefusedTokenIsSaidAndLastsOnlyThisRun()
{
    SettingsFixture fixture;
    // The secret store refuses from the start, so the token cannot be written while the rest of
    // the settings can.
    fixture.secrets.setFailure(SecretStoreError::unavailable);
    SyncSettingsModel model(fixture.state());
    QVERIFY(!model.hasSaveStatus());
    model.setServerURL(QStringLiteral("https://10.0.0.2:8484"));
    model.setToken(QStringLiteral("tok-9"));
    model.setEnabled(true);

    model.save();
    // The outcome of the token write is known only after save() has returned, so the status is
    // polled.
    QTRY_VERIFY(model.hasSaveStatus());
    QCOMPARE(model.saveStatus(), std::optional(SyncSettingsModel::tokenNotKeptText()));
    QVERIFY(model.saveStatusIsWarning());
    // The connection works for the rest of this run.
    QVERIFY(fixture.state().syncConfigured());
    // The state still has the token in memory, so this sync runs although nothing could be kept
    // for the next start.
    QTRY_COMPARE(fixture.app.sync->runs, 1);
    // The screen opened again says it again.
    SyncSettingsModel reopened(fixture.state());
    QCOMPARE(reopened.saveStatus(), std::optional(SyncSettingsModel::tokenNotKeptText()));

    // After a restart: no token and switched off, so not shown as switched on but unconfigured.
    fixture.secrets.setFailure(std::nullopt);
    const SyncSettings afterRestart = fixture.stored();
    QCOMPARE(afterRestart.serverURLString, QStringLiteral("https://10.0.0.2:8484"));
    QVERIFY(afterRestart.token.isEmpty());
    QVERIFY(!afterRestart.enabled);
    QVERIFY(!afterRestart.isConfigured());

    // Once the store takes it, the save says so plainly.
    model.save();
    QTRY_COMPARE(model.saveStatus(), std::optional(SyncSettingsModel::savedText()));
    QVERIFY(!model.saveStatusIsWarning());
    QCOMPARE(fixture.stored().token, QStringLiteral("tok-9"));
}

// These are texts that QUrl cannot take as a URL: a blank in the host, an IPv6 bracket that is
// never closed and a port with a letter in it. An address that parses but cannot be reached gets a
// different message.
void tst_SyncSettingsModel::addressesThatDoNotParse_data()
{
    QTest::addColumn<QString>("serverURL");
    QTest::newRow("blank inside the host") << QStringLiteral("https://10.0.0 .2:8484");
    QTest::newRow("open bracket") << QStringLiteral("https://[::1:8484");
    QTest::newRow("port not a number") << QStringLiteral("https://10.0.0.2:84x4");
}

void tst_SyncSettingsModel::addressesThatDoNotParse()
{
    QFETCH(QString, serverURL);
    AppFixture app;
    SyncSettingsModel model(app.start());
    model.setServerURL(serverURL);
    model.setToken(QStringLiteral("tok"));
    // Attached before both checks, so the two lists at the end cover the connection test as well
    // as the probe.
    QSignalSpy testingChanged(&model, &SyncSettingsModel::testingChanged);
    QSignalSpy probingChanged(&model, &SyncSettingsModel::probingFingerprintChanged);

    model.testConnection();
    // The result is there when the call returns. An address that does not parse is refused before
    // the model enters its testing state.
    QCOMPARE(model.testResult(), std::optional(SyncSettingsModel::invalidAddressText()));
    QVERIFY(!model.testSuccess());

    model.setFingerprint(QStringLiteral("kept"));
    model.probeCert();
    QCOMPARE(model.testResult(), std::optional(SyncSettingsModel::invalidAddressText()));
    QVERIFY(!model.testSuccess());
    // A refused probe must not clear or replace the pin already in the field.
    QCOMPARE(model.fingerprint(), QStringLiteral("kept"));

    // No signal at all, not even on and off again: a view bound to these properties would
    // otherwise flash its progress display for a check that never started.
    QVERIFY(testingChanged.isEmpty());
    QVERIFY(probingChanged.isEmpty());
}

// Each row breaks one step of the pairing and leaves valid what the other steps need, so the text
// names the step that failed. Files that cannot be read or decoded, and JSON that does not parse,
// count as read failures. A missing, empty or non-string token, wrong markers and bad Base64 have
// texts of their own.
void tst_SyncSettingsModel::pairingFailures_data()
{
    QTest::addColumn<bool>("hasConfig");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("hasCertificate");
    QTest::addColumn<QByteArray>("certificate");
    QTest::addColumn<QString>("expected"); // the whole text, or for read failures its start

    const QString readFailure = QStringLiteral("读取失败：");
    const QString noToken = QStringLiteral("config.json 中未找到 token");
    const QString badMarkers = QStringLiteral("cert.pem 格式异常");
    const QString badBase64 = QStringLiteral("证书 base64 解码失败");
    // Intact in the rows about the config, so that only the config can cause their failure.
    const QByteArray goodCertificate = pemBlock(randomBytes(300));

    QTest::newRow("no server folder") << false << QByteArray() << false << QByteArray() << readFailure;
    QTest::newRow("config not JSON") << true << QByteArray("token=abc") << true << goodCertificate << readFailure;
    QTest::newRow("certificate missing") << true << goodConfig << false << QByteArray() << readFailure;
    // The bytes 0xFF and 0xFE never occur in UTF-8. The file therefore fails as unreadable text
    // before the markers are looked for, and the message is the read failure, not the one about
    // the format.
    QTest::newRow("certificate not UTF-8")
        << true << goodConfig << true << QByteArray("\xff\xfe\xfd BEGIN") << readFailure;
    // Valid JSON without an object at the top counts as a missing token, not as a read failure.
    QTest::newRow("config an array") << true << QByteArray(R"(["tok"])") << true << goodCertificate << noToken;
    QTest::newRow("token a number") << true << QByteArray(R"({"token":12345})") << true << goodCertificate << noToken;
    QTest::newRow("token empty") << true << QByteArray(R"({"token":""})") << true << goodCertificate << noToken;
    // The key is matched with its case, so "Token" is not "token".
    QTest::newRow("token absent") << true << QByteArray(R"({"Token":"x"})") << true << goodCertificate << noToken;
    QTest::newRow("no end marker") << true << goodConfig << true << QByteArray("-----BEGIN CERTIFICATE-----\nQUJD\n")
                                   << badMarkers;
    QTest::newRow("no begin marker") << true << goodConfig << true << QByteArray("QUJD\n-----END CERTIFICATE-----\n")
                                     << badMarkers;
    // Both markers are present here, so finding each of them is not enough: the end marker has to
    // come after the begin marker.
    QTest::newRow("end before begin") << true << goodConfig << true
                                      << QByteArray("-----END CERTIFICATE-----\nQUJD\n-----BEGIN CERTIFICATE-----\n")
                                      << badMarkers;
    QTest::newRow("markers in lower case") << true << goodConfig << true
                                           << QByteArray("-----begin certificate-----\nQUJD\n"
                                                         "-----end certificate-----\n")
                                           << badMarkers;
    // The decoding has to be strict. A lenient decoder would skip the "*" and return other bytes,
    // and the pin would become the hash of something that is not the certificate.
    QTest::newRow("not Base64") << true << goodConfig << true
                                << QByteArray("-----BEGIN CERTIFICATE-----\nQU*D\n-----END CERTIFICATE-----\n")
                                << badBase64;
    // Three characters without the closing "=" are refused, as is the "-" and "_" alphabet in the
    // next row.
    QTest::newRow("padding missing") << true << goodConfig << true
                                     << QByteArray("-----BEGIN CERTIFICATE-----\nQUI\n-----END CERTIFICATE-----\n")
                                     << badBase64;
    QTest::newRow("URL-safe alphabet") << true << goodConfig << true
                                       << QByteArray("-----BEGIN CERTIFICATE-----\nQU-_\n-----END CERTIFICATE-----\n")
                                       << badBase64;
}

void tst_SyncSettingsModel::pairingFailures()
{
    QFETCH(bool, hasConfig);
    QFETCH(QByteArray, config);
    QFETCH(bool, hasCertificate);
    QFETCH(QByteArray, certificate);
    QFETCH(QString, expected);

    ServerHome home;
    if (hasConfig)
        home.write(QStringLiteral("config.json"), config);
    if (hasCertificate)
        home.write(QStringLiteral("cert.pem"), certificate);
    SettingsFixture fixture;
    const SyncSettings before = SettingsFixture::configured(QStringLiteral("https://old.example:8484"));
    // Gives the state working settings before the attempt, so that a failed pairing has something
    // it could damage. This counts as the one entry in appliedSettings expected at the end.
    fixture.configure(before);
    SyncSettingsModel model(fixture.state());
    model.setHomeFolder(home.path());
    // Changes only the form. A pairing that switched sync on before it failed would show up in
    // enabled() below.
    model.setEnabled(false);

    model.pairLocalServer();

    QVERIFY(model.pairError());
    const QString shown = *model.pairError();
    // A read failure has a description in the middle that depends on the cause, so only its start
    // and its end are compared. The other texts are fixed and compared whole.
    if (expected.startsWith(QStringLiteral("读取失败："))) {
        QVERIFY2(shown.startsWith(expected), qPrintable(shown));
        QVERIFY2(shown.endsWith(QStringLiteral("（先在终端运行 Server/install.sh）")), qPrintable(shown));
        const QString hint = QStringLiteral("（先在终端运行 Server/install.sh）");
        QVERIFY2(shown.size() > expected.size() + hint.size(), qPrintable(shown)); // a description between them
    } else {
        QCOMPARE(shown, expected);
    }
    // Nothing changed, nothing saved, nothing synced.
    QCOMPARE(model.serverURL(), before.serverURLString);
    QCOMPARE(model.token(), before.token);
    QCOMPARE(model.fingerprint(), before.pinnedCertSHA256);
    QVERIFY(!model.enabled());
    QVERIFY(!model.testResult());
    // Still only the entry from configure(). A second one would mean that the failed pairing had
    // saved.
    QCOMPARE(fixture.appliedSettings.size(), 1);
    QVERIFY(fixture.stored() == before);
    QCOMPARE(fixture.app.sync->runs, 0);
}

void tst_SyncSettingsModel::pairingFillsSavesAndSyncs_data()
{
    QTest::addColumn<QByteArray>("certificate");
    QTest::addColumn<QByteArray>("der");

    // All rows share the same bytes, so they must all lead to the same fingerprint however the
    // text around the Base64 looks.
    const QByteArray der = randomBytes(700);
    QTest::newRow("plain PEM") << pemBlock(der) << der;
    QTest::newRow("Windows line breaks") << pemBlock(der, "\r\n") << der;
    QTest::newRow("blanks and tabs inside") << pemBlock(der, " \t\n") << der;
    QTest::newRow("text before the block") << QByteArray("Subject: CN=vellumor\n" + pemBlock(der)) << der;
    // The server's own certificate comes first; its authority after it does not count.
    QTest::newRow("chain") << QByteArray(pemBlock(der) + pemBlock(randomBytes(500))) << der;
    // No line break anywhere: the markers are found in the text itself and do not need lines of
    // their own.
    QTest::newRow("one line") << QByteArray("-----BEGIN CERTIFICATE-----" + der.toBase64()
                                            + "-----END CERTIFICATE-----")
                              << der;
}

void tst_SyncSettingsModel::pairingFillsSavesAndSyncs()
{
    QFETCH(QByteArray, certificate);
    QFETCH(QByteArray, der);
    ServerHome home;
    home.write(QStringLiteral("config.json"), goodConfig);
    SettingsFixture fixture;
    SyncSettingsModel model(fixture.state());
    model.setHomeFolder(home.path());
    model.setServerURL(QStringLiteral("https://192.168.1.10:9999")); // an old address typed earlier
    model.setToken(QStringLiteral("old"));
    // config.json is there but cert.pem is not, so this attempt fails and leaves an error behind.
    // The second attempt has to clear that error and also read the files again.
    model.pairLocalServer(); // before the install script wrote the certificate
    QVERIFY(model.pairError());
    home.write(QStringLiteral("cert.pem"), certificate);

    model.pairLocalServer();

    QVERIFY2(!model.pairError(), qPrintable(model.pairErrorText()));
    // The address and token typed before are replaced, not merged: neither the old host nor its
    // port 9999 survives.
    QCOMPARE(model.serverURL(), QStringLiteral("https://127.0.0.1:8484"));
    QCOMPARE(model.token(), QStringLiteral("tok-123"));
    // The pin is the SHA-256 of the decoded DER, not of the PEM text, so line breaks, leading text
    // and later certificates have no influence on it.
    QCOMPARE(model.fingerprint(), sha256Hex(der));
    QVERIFY(model.enabled());
    QCOMPARE(model.testResult(), std::optional(QStringLiteral("已自动配对本机服务器 ✅")));
    QVERIFY(model.testSuccess());

    const SyncSettings expected {QStringLiteral("https://127.0.0.1:8484"), QStringLiteral("tok-123"), sha256Hex(der),
                                 true};
    // The case never calls save(). The pairing has to apply, store and sync the settings itself.
    QVERIFY(fixture.state().syncSettings() == expected);
    QTRY_COMPARE(fixture.app.sync->runs, 1);
    QVERIFY(fixture.stored() == expected);
}

// Runs with a QCoreApplication, which supplies the event loop the polling macros need. The moc
// include after it is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_SyncSettingsModel)
#include "tst_SyncSettingsModel.moc"
