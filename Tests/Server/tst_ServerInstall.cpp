// Server/install.sh under a temporary HOME, with the built binary handed over in VELLUMOR_SERVER_BIN.

#include "ServerTestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSslKey>
#include <QtTest>

#include <sys/stat.h>

using namespace ServerTest;
using namespace Qt::Literals::StringLiterals;

namespace {

// Runs the install script in a throwaway HOME and checks both what it prints and what it leaves on
// disk. Each test calls install(), which parses the output into this struct; an exit code of -1
// marks a run that timed out or crashed, and empty strings mark lines that were not found. The
// file helpers then compare the printed values with the installed files, and some tests start a
// server on the result. Tests of the service step put a fake systemctl first in PATH, so the
// user's real services stay untouched.
struct InstallRun
{
    int exitCode = -1;
    QString output;
    QString token;
    QString fingerprint;
    QString groupedFingerprint;
};

// Masks off the file type, so a regular file with st_mode 0100600 gives 0600. A failed stat gives
// 0, which matches none of the modes the tests expect, so a missing file fails the comparison.
unsigned modeOf(const QString &path)
{
    struct stat info = {};
    if (::stat(qPrintable(path), &info) != 0) {
        return 0;
    }
    return info.st_mode & 0777;
}

// A file that can't be opened reads as empty, just like an empty one; callers notice because they
// compare the content or parse it.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the application's one-click pairing computes from cert.pem: the first certificate block, white space
// removed, Base64-decoded, hashed.
QString pairingFingerprint(const QString &certPath)
{
    const QString text = QString::fromUtf8(readAll(certPath));
    const QString begin = u"-----BEGIN CERTIFICATE-----"_s;
    const qsizetype start = text.indexOf(begin);
    const qsizetype end = text.indexOf(u"-----END CERTIFICATE-----"_s);
    // Rejects a missing BEGIN marker, and an END marker that is missing or comes too early. The
    // marker is 27 characters long, so with start 0 an end below 27 would make the length passed
    // to mid() negative.
    if (start < 0 || end < start + begin.size()) {
        return {};
    }
    QString base64 = text.mid(start + begin.size(), end - start - begin.size());
    base64.remove(QRegularExpression(u"\\s"_s));
    // Strict decoding treats any foreign character as an error, which is why the line breaks had
    // to be removed first.
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return {};
    }
    return QString::fromLatin1(QCryptographicHash::hash(*decoded, QCryptographicHash::Sha256).toHex());
}

} // namespace

class tst_ServerInstall : public QObject
{
    Q_OBJECT

private slots:
    void twoRunsKeepTokenAndCertificate();
    void resetMakesNewTokenAndCertificate();
    void repairsUnusableFiles();
    void installsSystemdUserServiceWhereAvailable();
    void printsStartCommandWithoutSystemd();

private:
    InstallRun install(const QString &home, const QStringList &arguments, const QString &stubBin = {});
    QString writeStubSystemctl(const QString &folder, bool works);
};

// Runs the script to its end with a changed copy of the environment and picks token and
// fingerprints out of its output. A non-empty stubBin is searched before the rest of PATH.
InstallRun tst_ServerInstall::install(const QString &home, const QStringList &arguments, const QString &stubBin)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home);
    environment.insert(u"VELLUMOR_SERVER_BIN"_s, serverBinary());
    // An inherited value could send the unit file outside the temporary HOME, while the tests look
    // for it under .config there.
    environment.remove(u"XDG_CONFIG_HOME"_s);
    if (!stubBin.isEmpty()) {
        environment.insert(u"PATH"_s, stubBin + u":"_s + environment.value(u"PATH"_s));
    }
    process.setProcessEnvironment(environment);
    // Puts error messages into run.output as well, which the tests print when a run fails.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(u"bash"_s, QStringList {QStringLiteral(VELLUMOR_SERVER_INSTALL_SCRIPT)} + arguments);
    InstallRun run;
    // After two minutes the script is killed and reaped, and the caller gets the defaults: exit
    // code -1 and no output.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // exitCode() means nothing after a crash, so that case is mapped to -1 and can't pass as
    // success.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAll());
    const auto token
        = QRegularExpression(u"^  Token: +(\\S+)$"_s, QRegularExpression::MultilineOption).match(run.output);
    run.token = token.captured(1);
    // Matches two lines together: 64 hex digits, then the same 32 bytes as 31 pairs with a colon
    // plus a last pair, 95 characters. If either line is malformed, both fingerprints stay empty.
    const auto fingerprint
        = QRegularExpression(u"^  Certificate SHA-256: +([0-9a-f]{64})\\n +((?:[0-9a-f]{2}:){31}[0-9a-f]{2})$"_s,
                             QRegularExpression::MultilineOption)
              .match(run.output);
    run.fingerprint = fingerprint.captured(1);
    run.groupedFingerprint = fingerprint.captured(2);
    return run;
}

QString tst_ServerInstall::writeStubSystemctl(const QString &folder, bool works)
{
    // Records its arguments; answers like a user session with systemd (or like one without).
    const QString path = folder + u"/systemctl"_s;
    QFile stub(path);
    if (!stub.open(QIODevice::WriteOnly)) {
        return {};
    }
    // "$*" joins the arguments with spaces and >> appends, so each call adds one line such as
    // "--user daemon-reload". Logging comes before the exit, so the failing stub records its calls
    // too.
    stub.write("#!/bin/sh\necho \"$*\" >> \"" + folder.toUtf8() + "/systemctl.log\"\n");
    stub.write(works ? "exit 0\n" : "echo 'Failed to connect to bus' >&2; exit 1\n");
    stub.close();
    // The shell finds the stub through PATH only if it is executable.
    stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// Checks the first install in detail, repeats it over the same folder, and finally runs the server
// from the result. The second run must reproduce the token and the exact bytes of certificate and
// key.
void tst_ServerInstall::twoRunsKeepTokenAndCertificate()
{
    QTemporaryDir home;
    const QString folder = home.filePath(u".vellumor-server"_s);

    const InstallRun first = install(home.path(), {u"--no-service"_s});
    QVERIFY2(first.exitCode == 0, qPrintable(first.output));
    QVERIFY2(first.token.contains(QRegularExpression(u"^[0-9a-f]{64}$"_s)), qPrintable(first.output));
    QVERIFY2(!first.fingerprint.isEmpty(), qPrintable(first.output));
    // Removing colons changes nothing here, so the first form is ungrouped; the next check shows
    // that the second form has the same digits.
    QCOMPARE(QString(first.fingerprint).remove(u':'), first.fingerprint);
    QCOMPARE(QString(first.groupedFingerprint).remove(u':'), first.fingerprint);
    QVERIFY(first.output.contains(u"https://127.0.0.1:8484"_s));
    // Either text is accepted, since a test machine may have no network address.
    QVERIFY(first.output.contains(
        QRegularExpression(u"Address on the network: +(https://\\S+:8484|\\(no LAN address found\\))"_s)));
    QVERIFY(first.output.contains(serverBinary()));

    QCOMPARE(modeOf(folder), 0700u);
    QCOMPARE(modeOf(folder + u"/config.json"_s), 0600u);
    QCOMPARE(modeOf(folder + u"/key.pem"_s), 0600u);

    // config.json as pairing reads it: an object whose "token" is the printed token.
    const QJsonDocument config = QJsonDocument::fromJson(readAll(folder + u"/config.json"_s));
    QVERIFY(config.isObject());
    QCOMPARE(config.object().value(u"token").toString(), first.token);
    QCOMPARE(config.object().value(u"port").toInt(), 8484);

    // The printed fingerprint is the SHA-256 of the certificate's DER bytes.
    const auto certificates = QSslCertificate::fromPath(folder + u"/cert.pem"_s);
    QCOMPARE(certificates.size(), 1);
    const QSslCertificate certificate = certificates.first();
    // The same hash is derived three ways, from the DER bytes, by Qt's digest() and from the PEM
    // text, so a mistake in one helper can't hide a wrong printed value.
    QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256).toHex()),
             first.fingerprint);
    QCOMPARE(QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex()), first.fingerprint);
    QCOMPARE(pairingFingerprint(folder + u"/cert.pem"_s), first.fingerprint);
    QCOMPARE(certificate.publicKey().algorithm(), QSsl::Ec);
    QCOMPARE(certificate.publicKey().length(), 256);
    const auto names = certificate.subjectAlternativeNames();
    QVERIFY(names.values(QSsl::IpAddressEntry).contains(u"127.0.0.1"_s));
    // Accepts the IPv6 loopback address in its full or its short spelling.
    QVERIFY(names.values(QSsl::IpAddressEntry).contains(u"0:0:0:0:0:0:0:1"_s)
            || names.values(QSsl::IpAddressEntry).contains(u"::1"_s));
    QVERIFY(names.values(QSsl::DnsEntry).contains(u"localhost"_s));

    // Taken before the second run, which could otherwise overwrite the files unnoticed.
    const QByteArray certBytes = readAll(folder + u"/cert.pem"_s);
    const QByteArray keyBytes = readAll(folder + u"/key.pem"_s);

    const InstallRun second = install(home.path(), {u"--no-service"_s});
    QVERIFY2(second.exitCode == 0, qPrintable(second.output));
    QCOMPARE(second.token, first.token);
    QCOMPARE(second.fingerprint, first.fingerprint);
    QCOMPARE(readAll(folder + u"/cert.pem"_s), certBytes);
    QCOMPARE(readAll(folder + u"/key.pem"_s), keyBytes);
    QCOMPARE(modeOf(folder), 0700u);
    QCOMPARE(modeOf(folder + u"/config.json"_s), 0600u);
    QCOMPARE(modeOf(folder + u"/key.pem"_s), 0600u);

    // The server runs from what the installer left, with that token and certificate.
    ServerProcess server(folder);
    QVERIFY2(server.start(), server.standardError().constData());
    // The default request is GET /health without a token. The two that follow tell authorization
    // apart from lookup: the printed token gets 404 for an unknown slot, a wrong token gets 401.
    QCOMPARE(exchange(server.port(), HttpRequest {}, certificate).status, 200);
    QCOMPARE(
        exchange(server.port(), getVault("00000000-0000-0000-0000-000000000000", first.token.toLatin1()), certificate)
            .status,
        404);
    QCOMPARE(exchange(server.port(), getVault("x", "wrong-token-0000000000"), certificate).status, 401);
    QVERIFY(server.stop());
}

// Stores a record and adds a setting before the reset, then checks that token and certificate
// changed while both of these stayed.
void tst_ServerInstall::resetMakesNewTokenAndCertificate()
{
    QTemporaryDir home;
    const QString folder = home.filePath(u".vellumor-server"_s);
    const InstallRun first = install(home.path(), {u"--no-service"_s});
    QCOMPARE(first.exitCode, 0);

    // A running server's data and settings survive a reset.
    ServerProcess server(folder);
    QVERIFY(server.start());
    const QSslCertificate oldCertificate = QSslCertificate::fromPath(folder + u"/cert.pem"_s).first();
    // Written with the old token, so that reading it back with the new one later proves the data
    // outlived the change.
    QCOMPARE(exchange(server.port(), putVault("kept", 0, "vault", first.token.toLatin1()), oldCertificate).status, 200);
    QVERIFY(server.stop());
    QJsonObject config = QJsonDocument::fromJson(readAll(folder + u"/config.json"_s)).object();
    // A member the first install is not asked for, 1 MiB; finding it afterwards shows that the
    // reset edits the configuration instead of starting it afresh.
    config.insert(u"max_body_bytes"_s, 1048576);
    QFile file(folder + u"/config.json"_s);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(config).toJson());
    // Closing flushes the buffered text, so the script started next reads the complete file.
    file.close();

    const InstallRun reset = install(home.path(), {u"--no-service"_s, u"--reset"_s});
    QVERIFY2(reset.exitCode == 0, qPrintable(reset.output));
    QVERIFY(reset.token.contains(QRegularExpression(u"^[0-9a-f]{64}$"_s)));
    QVERIFY(reset.token != first.token);
    QVERIFY(!reset.fingerprint.isEmpty());
    QVERIFY(reset.fingerprint != first.fingerprint);
    QCOMPARE(modeOf(folder + u"/config.json"_s), 0600u);
    QCOMPARE(modeOf(folder + u"/key.pem"_s), 0600u);
    const QJsonObject after = QJsonDocument::fromJson(readAll(folder + u"/config.json"_s)).object();
    QCOMPARE(after.value(u"token").toString(), reset.token);
    QCOMPARE(after.value(u"max_body_bytes").toInt(), 1048576);
    QCOMPARE(pairingFingerprint(folder + u"/cert.pem"_s), reset.fingerprint);

    ServerProcess restarted(folder);
    QVERIFY(restarted.start());
    const QSslCertificate newCertificate = QSslCertificate::fromPath(folder + u"/cert.pem"_s).first();
    // Both requests name the same stored slot, so the 401 comes from the old token and not from a
    // missing record.
    QCOMPARE(exchange(restarted.port(), getVault("kept", first.token.toLatin1()), newCertificate).status, 401);
    QCOMPARE(exchange(restarted.port(), getVault("kept", reset.token.toLatin1()), newCertificate).status, 200);
    // The old certificate is no longer the server's.
    QVERIFY(!exchange(restarted.port(), HttpRequest {}, oldCertificate).ok);
    QVERIFY(restarted.stop());
}

// Starts from a folder that is open to others and a configuration whose token has the wrong type,
// then removes the key, and expects each run to replace only what can't be used.
void tst_ServerInstall::repairsUnusableFiles()
{
    QTemporaryDir home;
    const QString folder = home.filePath(u".vellumor-server"_s);
    QVERIFY(QDir().mkpath(folder));
    // Mode 0755, so the 0700 found after the run must have been set by the installer.
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                              | QFileDevice::ExeOther);
    QFile config(folder + u"/config.json"_s);
    QVERIFY(config.open(QIODevice::WriteOnly));
    // Valid JSON, but the token is a number and not a string. The port is usable and has to
    // survive: 9191 must show up in the printed address and in the rewritten file.
    config.write("{\"token\": 42, \"port\": 9191}");
    config.close();

    const InstallRun run = install(home.path(), {u"--no-service"_s});
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QVERIFY(run.token.contains(QRegularExpression(u"^[0-9a-f]{64}$"_s)));
    QVERIFY(run.output.contains(u"https://127.0.0.1:9191"_s));
    QCOMPARE(modeOf(folder), 0700u);
    QVERIFY(QFile::exists(folder + u"/config.json.bak"_s));
    const QJsonObject written = QJsonDocument::fromJson(readAll(folder + u"/config.json"_s)).object();
    QCOMPARE(written.value(u"token").toString(), run.token);
    QCOMPARE(written.value(u"port").toInt(), 9191);

    // A key that does not belong to the certificate means a new pair.
    QVERIFY(QFile::remove(folder + u"/key.pem"_s));
    // Only key.pem is gone and config.json is intact, so the token must stay the same while the
    // fingerprint changes.
    const InstallRun again = install(home.path(), {u"--no-service"_s});
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(again.token, run.token);
    QVERIFY(again.fingerprint != run.fingerprint);
    QCOMPARE(modeOf(folder + u"/key.pem"_s), 0600u);
}

// The stub answers every call with success, so the script takes the service path without a real
// systemd session.
void tst_ServerInstall::installsSystemdUserServiceWhereAvailable()
{
    QTemporaryDir home;
    QTemporaryDir stubs;
    QVERIFY(!writeStubSystemctl(stubs.path(), true).isEmpty());

    // No --no-service here, unlike the tests above, so the script gets as far as calling
    // systemctl.
    const InstallRun run = install(home.path(), {}, stubs.path());
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QVERIFY(run.output.contains(u"running as the systemd user service"_s));

    const QString installed = home.filePath(u".local/bin/vellumor-server"_s);
    QVERIFY(QFileInfo(installed).isExecutable());
    const QString unit = QString::fromUtf8(readAll(home.filePath(u".config/systemd/user/vellumor-server.service"_s)));
    // The unit must start the installed copy under .local/bin, not the binary handed over; the
    // quotes keep paths with spaces in one piece.
    QVERIFY2(unit.contains(u"ExecStart=\"%1\" --home \"%2\""_s.arg(installed, home.filePath(u".vellumor-server"_s))),
             qPrintable(unit));
    QVERIFY(unit.contains(u"WantedBy=default.target"_s));
    const QString log = QString::fromUtf8(readAll(stubs.filePath(u"systemctl.log"_s)));
    QVERIFY2(log.contains(u"--user daemon-reload"_s), qPrintable(log));
    QVERIFY(log.contains(u"--user enable vellumor-server.service"_s));
    QVERIFY(log.contains(u"--user restart vellumor-server.service"_s));
}

// The stub fails every call as if there were no user bus. The script must still succeed, print a
// command for starting by hand and leave no unit file behind.
void tst_ServerInstall::printsStartCommandWithoutSystemd()
{
    QTemporaryDir home;
    QTemporaryDir stubs;
    QVERIFY(!writeStubSystemctl(stubs.path(), false).isEmpty());

    const InstallRun run = install(home.path(), {}, stubs.path());
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QVERIFY(run.output.contains(u"Start the server with:"_s));
    // Without a service the command names the binary that was handed over, not a copy under
    // .local/bin.
    QVERIFY(run.output.contains(u"\"%1\" --home \"%2\""_s.arg(serverBinary(), home.filePath(u".vellumor-server"_s))));
    QVERIFY(!QFile::exists(home.filePath(u".config/systemd/user/vellumor-server.service"_s)));
    QVERIFY(!readAll(stubs.filePath(u"systemctl.log"_s)).contains("restart"));
}

QTEST_GUILESS_MAIN(tst_ServerInstall)
#include "tst_ServerInstall.moc"
