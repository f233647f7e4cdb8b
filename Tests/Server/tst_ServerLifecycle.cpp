// Starting and stopping vellumor-server: every start-up failure ends with one line on stderr and a
// non-zero status, the listen line comes once, signals stop it cleanly after the request in progress.

#include "ServerTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslSocket>
#include <QTcpServer>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace ServerTest;
using namespace Qt::Literals::StringLiterals;

namespace {

// Existing contents are replaced, and an empty `contents` leaves a file of zero bytes. A file that
// is already there keeps its permission bits, so the server sees the same mode as before the
// change.
void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

// Port 0 makes the system choose an unused port. The probe closes when the function returns, so
// the number is free at that moment but not reserved; use it soon.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// Runs the real server binary on temporary homes and judges it from outside, by exit status,
// output streams, replies and files. Every test builds its own home and processes, so the tests
// share no state and can run singly or in any order. Qt Test calls a function once per row of its
// namesake ending in _data. When a home is used again, the earlier server on it has exited first;
// in the stop tests the last server shows what was kept on disk.
class tst_ServerLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void startFailures_data();
    void startFailures();
    void commandLineErrors_data();
    void commandLineErrors();
    void portInUse();
    void listenLineComesOnce();
    void defaultHomeAndConfiguredPort();
    void allInterfacesByDefault();
    void stopsCleanlyOnSignal_data();
    void stopsCleanlyOnSignal();
    void stopAnswersTheRequestInProgress();
    void filesAreOwnerOnly();
};

void tst_ServerLifecycle::startFailures_data()
{
    QTest::addColumn<QString>("file"); // the file to change ("" for none)
    QTest::addColumn<QByteArray>("contents"); // new contents; "<remove>" removes, "<folder>" makes a folder
    QTest::addColumn<QString>("message"); // a part of the expected line

    // The quotes belong to the value, so rows can paste it straight into a JSON object. Those
    // configs carry a valid token, which leaves the other key as the only thing to complain about.
    const QByteArray token = QByteArray("\"") + ServerHome::defaultToken + "\"";
    QTest::newRow("config missing") << u"config.json"_s << QByteArray("<remove>") << u"config.json"_s;
    QTest::newRow("config is a folder") << u"config.json"_s << QByteArray("<folder>") << u"config.json"_s;
    QTest::newRow("config not JSON") << u"config.json"_s << QByteArray("token=abc") << u"config.json"_s;
    QTest::newRow("config array") << u"config.json"_s << QByteArray("[]") << u"config.json"_s;
    QTest::newRow("no token") << u"config.json"_s << QByteArray("{\"port\":8484}") << u"token"_s;
    QTest::newRow("empty token") << u"config.json"_s << QByteArray("{\"token\":\"\"}") << u"token"_s;
    QTest::newRow("token number") << u"config.json"_s << QByteArray("{\"token\":12345678901234567890}") << u"token"_s;
    QTest::newRow("short token") << u"config.json"_s << QByteArray("{\"token\":\"abc\"}") << u"token"_s;
    QTest::newRow("token with blank") << u"config.json"_s << QByteArray("{\"token\":\"0123456789 abcdef0123\"}")
                                      << u"token"_s;
    QTest::newRow("port text") << u"config.json"_s << "{\"token\":" + token + ",\"port\":\"8484\"}" << u"port"_s;
    // Ports end at 65535, so this is a well-formed JSON number that is out of range, unlike the
    // text in the row before.
    QTest::newRow("port too large") << u"config.json"_s << "{\"token\":" + token + ",\"port\":70000}" << u"port"_s;
    QTest::newRow("bind number") << u"config.json"_s << "{\"token\":" + token + ",\"bind\":1}" << u"bind"_s;
    QTest::newRow("body limit text") << u"config.json"_s << "{\"token\":" + token + ",\"max_body_bytes\":\"1\"}"
                                     << u"max_body_bytes"_s;
    QTest::newRow("cert missing") << u"cert.pem"_s << QByteArray("<remove>") << u"cert.pem"_s;
    QTest::newRow("key missing") << u"key.pem"_s << QByteArray("<remove>") << u"key.pem"_s;
    QTest::newRow("cert empty") << u"cert.pem"_s << QByteArray() << u"cert.pem"_s;
    QTest::newRow("cert garbage") << u"cert.pem"_s << QByteArray("not a certificate\n") << u"cert.pem"_s;
    QTest::newRow("key garbage") << u"key.pem"_s << QByteArray("not a key\n") << u"key.pem"_s;
    // This key is well-formed but belongs to the certificate of a second home. The server has to
    // compare key and certificate, since parsing each of them alone finds nothing wrong.
    QTest::newRow("key of another certificate") << u"key.pem"_s << QByteArray("<other key>") << u"key.pem"_s;
    QTest::newRow("database not SQLite") << u"vaults.sqlite3"_s << QByteArray(4096, 'x') << u"database"_s;
    // With no file named, startFailures passes the contents as a command-line argument. The option
    // itself is complete, so the failure comes from listening and ends with status 1, not with the
    // 2 of commandLineErrors.
    QTest::newRow("bind address invalid") << QString() << QByteArray("--bind=256.1.1.1") << u"cannot listen"_s;
    // The token and the TLS key must not be readable by anyone but their owner.
    QTest::newRow("config readable by others")
        << u"config.json"_s << QByteArray("<mode 644>") << u"config.json can be read by other users"_s;
    QTest::newRow("key readable by group")
        << u"key.pem"_s << QByteArray("<mode 640>") << u"key.pem can be read by other users"_s;
}

void tst_ServerLifecycle::startFailures()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, contents);
    QFETCH(QString, message);

    ServerHome home;
    QVERIFY(home.isValid());
    QStringList arguments;
    if (file.isEmpty()) {
        arguments << QString::fromLatin1(contents);
    } else if (contents == "<remove>") {
        QVERIFY(QFile::remove(home.file(file)));
    } else if (contents == "<folder>") {
        // The file has to go first, because mkdir fails when the name is already taken.
        QVERIFY(QFile::remove(home.file(file)));
        QVERIFY(QDir(home.path()).mkdir(file));
    } else if (contents.startsWith("<mode ")) {
        // The three digits after "<mode " are read as octal: "<mode 640>" gives "640", which
        // becomes 0640, read and write for the owner and read for the group.
        const mode_t mode = static_cast<mode_t>(contents.mid(6, 3).toUInt(nullptr, 8));
        QCOMPARE(::chmod(qPrintable(home.file(file)), mode), 0);
    } else if (contents == "<other key>") {
        ServerHome other;
        QVERIFY(other.isValid());
        // QFile::copy does not overwrite, so the old key is removed first. The copy takes over the
        // permissions of its source, which keeps the mode of a normal key file.
        QVERIFY(QFile::remove(home.file(file)));
        QVERIFY(QFile::copy(other.file(u"key.pem"_s), home.file(file)));
    } else {
        writeFile(home.file(file), contents);
    }

    ServerProcess server(home.path(), arguments);
    // A false result alone could also mean that the server was slow, so the lines below insist on
    // a normal exit with status 1.
    QVERIFY(!server.start(30000));
    QVERIFY(server.waitForExit());
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 1);
    QCOMPARE(server.standardOutput(), QByteArray());
    const QByteArray error = server.standardError();
    QVERIFY2(error.startsWith("vellumor-server: "), error.constData());
    // Ending in a line feed and holding just one of them means exactly one complete line, so a
    // second message or a warning from a library fails the test.
    QVERIFY2(error.endsWith('\n') && error.count('\n') == 1, error.constData());
    QVERIFY2(QString::fromUtf8(error).contains(message), error.constData());
    // Many rows leave the valid token in config.json, and a message that quotes the file would
    // print it.
    QVERIFY(!error.contains(ServerHome::defaultToken));
}

void tst_ServerLifecycle::commandLineErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("port text") << QStringList {u"--port"_s, u"abc"_s};
    QTest::newRow("port too large") << QStringList {u"--port=65536"_s};
    QTest::newRow("port negative") << QStringList {u"--port"_s, u"-1"_s};
    QTest::newRow("unknown option") << QStringList {u"--verbose"_s};
    // commandLineErrors appends the row's arguments last, so nothing follows --bind that could be
    // taken for its value.
    QTest::newRow("missing value") << QStringList {u"--bind"_s};
}

void tst_ServerLifecycle::commandLineErrors()
{
    QFETCH(QStringList, arguments);
    ServerHome home;
    QVERIFY(home.isValid());
    QProcess process;
    // The home is complete and valid, so only the added arguments can stop the server.
    process.start(serverBinary(), QStringList {u"--home"_s, home.path()} + arguments);
    QVERIFY(process.waitForFinished(30000));
    // Status 2 sets a wrong command line apart from the start-up failures, which end with 1.
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().startsWith("vellumor-server: "));
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
}

void tst_ServerLifecycle::portInUse()
{
    ServerHome home;
    QVERIFY(home.isValid());
    ServerProcess first(home.path());
    QVERIFY2(first.start(), first.standardError().constData());

    // Another vellumor-server on the same port (and a different home, so the database is not the reason).
    ServerHome otherHome;
    QVERIFY(otherHome.isValid());
    ServerProcess second(otherHome.path(), {u"--port"_s, QString::number(first.port())});
    QVERIFY(!second.start());
    QVERIFY(second.waitForExit());
    QCOMPARE(second.exitCode(), 1);
    QByteArray error = second.standardError();
    QVERIFY2(error.contains("in use") && error.count('\n') == 1, error.constData());
    // The second server has exited by now, so its home is free for the third. The first one is
    // stopped because only the squatter should hold a port from here on.
    QVERIFY(first.stop());

    // Any other program's listener counts as well.
    QTcpServer squatter;
    // The squatter never accepts a connection; listening is enough to occupy the port.
    QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
    ServerProcess third(otherHome.path(), {u"--port"_s, QString::number(squatter.serverPort())});
    QVERIFY(!third.start());
    QVERIFY(third.waitForExit());
    QCOMPARE(third.exitCode(), 1);
    error = third.standardError();
    QVERIFY2(error.contains("in use") && error.count('\n') == 1, error.constData());
}

void tst_ServerLifecycle::listenLineComesOnce()
{
    ServerHome home;
    QVERIFY(home.isValid());
    ServerProcess server(home.path());
    QVERIFY(server.start());
    QCOMPARE(server.listenLine(), u"vellumor-server listening on https://127.0.0.1:%1"_s.arg(server.port()));
    // A request is served before the output is compared, so a line printed while serving would
    // show up too. The slot was never stored, hence 404.
    QCOMPARE(exchange(server.port(), getVault("x", home.token()), home.certificate()).status, 404);
    QVERIFY(server.stop());
    // Compared after the exit, when nothing more can be written: the whole of standard output is
    // the listen line and its line feed.
    QCOMPARE(server.standardOutput(), (server.listenLine() + u"\n"_s).toUtf8());
}

void tst_ServerLifecycle::defaultHomeAndConfiguredPort()
{
    // HOME/.vellumor-server is the default folder; "port" and "bind" come from config.json.
    QTemporaryDir userHome;
    ServerHome home;
    QVERIFY(home.isValid());
    const quint16 port = freePort();
    // The port must be a known number here, because the test compares the listen line with it and
    // connects to it without any help from ServerProcess.
    home.writeConfig(QJsonObject {{u"port"_s, port}, {u"bind"_s, u"127.0.0.1"_s}});
    QVERIFY(QFile::rename(home.path(), userHome.filePath(u".vellumor-server"_s)));

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only HOME differs from the test's own environment; the rest stays, so the binary still finds
    // what it needs to run.
    environment.insert(u"HOME"_s, userHome.path());
    process.setProcessEnvironment(environment);
    process.start(serverBinary(), {});
    QVERIFY(process.waitForStarted());
    // The macro runs the event loop between its checks, which lets QProcess collect output;
    // canReadLine turns true only once a whole line is there.
    QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 30000);
    QCOMPARE(process.readLine().trimmed(), u"vellumor-server listening on https://127.0.0.1:%1"_s.arg(port).toUtf8());
    QCOMPARE(exchange(port, HttpRequest {}, home.certificate()).status, 200);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    // The folder moved away under the object: put it back so it is cleaned up.
    QFile::rename(userHome.filePath(u".vellumor-server"_s), home.path());
}

void tst_ServerLifecycle::allInterfacesByDefault()
{
    ServerHome home;
    QVERIFY(home.isValid());
    // An empty --bind asks for no particular address, and port 0 lets the system choose, so the
    // number to connect to is known only from the running server.
    ServerProcess server(home.path(), {u"--bind"_s, QString(), u"--port"_s, u"0"_s});
    QVERIFY2(server.start(), server.standardError().constData());
    QVERIFY2(server.listenLine().contains(u"https://[::]:"_s) || server.listenLine().contains(u"https://0.0.0.0:"_s),
             qPrintable(server.listenLine()));
    QCOMPARE(exchange(server.port(), HttpRequest {}, home.certificate()).status, 200);
    QVERIFY(server.stop());
}

void tst_ServerLifecycle::stopsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void tst_ServerLifecycle::stopsCleanlyOnSignal()
{
    QFETCH(int, signal);
    ServerHome home;
    QVERIFY(home.isValid());
    ServerProcess server(home.path());
    QVERIFY(server.start());
    // Gives the database something to lose: the last server of this test must still find the slot.
    QCOMPARE(exchange(server.port(), putVault("s", 0, "kept", home.token()), home.certificate()).status, 200);
    QVERIFY(server.stop(signal));
    QVERIFY(server.standardError().contains("stopped"));

    // Stopped right after start as well, before serving has properly begun.
    ServerProcess quick(home.path());
    QVERIFY(quick.start());
    QVERIFY(quick.stop(signal));

    ServerProcess again(home.path());
    QVERIFY(again.start());
    const HttpReply reply = exchange(again.port(), getVault("s", home.token()), home.certificate());
    // An empty slot would give 404, so 200 shows that the blob outlived both stops.
    QCOMPARE(reply.status, 200);
    QVERIFY(again.stop());
}

void tst_ServerLifecycle::stopAnswersTheRequestInProgress()
{
    ServerHome home;
    QVERIFY(home.isValid());
    ServerProcess server(home.path());
    QVERIFY(server.start());

    const HttpRequest put = putVault("in-progress", 0, blobFor("in-progress", 1, 100000), home.token());
    // The request is written by hand because its body has to be sent in two parts. "Connection:
    // close" makes the server end the connection after its answer, which is what ends the read
    // loop below.
    QByteArray head = "PUT " + put.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto &[name, value] : put.headers) {
        head += name + ": " + value + "\r\n";
    }
    head += "Content-Length: " + QByteArray::number(put.body.size()) + "\r\n\r\n";

    QSslSocket socket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({home.certificate()});
    socket.setSslConfiguration(configuration);
    socket.connectToHostEncrypted(u"127.0.0.1"_s, server.port());
    QVERIFY(socket.waitForEncrypted(30000));
    // The 100,000 bytes of the blob become 133,336 Base64 characters, so each half is more than
    // 66,000 bytes and the request is plainly unfinished when the signal comes.
    const qsizetype half = put.body.size() / 2;
    socket.write(head + put.body.left(half));
    QVERIFY(socket.waitForBytesWritten(30000));
    // Gives the server time to read the head and start on the body; otherwise the signal could
    // come before there is a request in progress.
    QTest::qWait(300);

    ::kill(static_cast<pid_t>(server.pid()), SIGTERM);
    QTest::qWait(300);
    // The unfinished request is what keeps the process alive here; an exit at this point would
    // have dropped it.
    QVERIFY(server.isRunning());
    // New connections are refused while the one in progress is still served.
    QVERIFY(!exchange(server.port(), HttpRequest {}, home.certificate(), 5000).ok);

    socket.write(put.body.mid(half));
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(30000)) {
        answer += socket.readAll();
    }
    // The answer and the close can arrive together, which ends the loop with bytes still in the
    // buffer.
    answer += socket.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
    QVERIFY(server.waitForExit());
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);

    // The 200 was only a promise; a new process on the same home proves that the blob was stored
    // whole.
    ServerProcess again(home.path());
    QVERIFY(again.start());
    const HttpReply reply = exchange(again.port(), getVault("in-progress", home.token()), home.certificate());
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.blob(), blobFor("in-progress", 1, 100000));
    QVERIFY(again.stop());
}

void tst_ServerLifecycle::filesAreOwnerOnly()
{
    ServerHome home;
    QVERIFY(home.isValid());
    ServerProcess server(home.path());
    QVERIFY(server.start());
    // The store makes SQLite create its -wal and -shm files. They are looked at while the server
    // runs, since SQLite normally removes both when the last connection closes.
    QCOMPARE(exchange(server.port(), putVault("m", 0, "x", home.token()), home.certificate()).status, 200);
    for (const QString &name : {u"vaults.sqlite3"_s, u"vaults.sqlite3-wal"_s, u"vaults.sqlite3-shm"_s}) {
        struct stat info = {};
        QCOMPARE(::stat(qPrintable(home.file(name)), &info), 0);
        // The mask drops the file type: a regular file's 0100600 becomes 0600, read and write for
        // the owner and nothing for group or others.
        QCOMPARE(info.st_mode & 0777, 0600u);
    }
    QVERIFY(server.stop());
}

QTEST_GUILESS_MAIN(tst_ServerLifecycle)
#include "tst_ServerLifecycle.moc"
