/*
 * Runs SyncClient against a local TestHttpsServer and compares both the results and the bytes on
 * the wire with expected values. Table rows pick an Operation, run() carries it out and waits for
 * it, and the describe() overloads turn the outcome into text, so that health, fetch and push can
 * share one test body. initTestCase makes the certificate that the rest depends on: startTls
 * presents it on the server, and clientFor pins its fingerprint in the client. A test starts its
 * own server, scripts the answers by queue or handler, and then builds the client, because the
 * address has to carry the port of the running server.
 */
#include "Await.h"
#include "Sync/SyncClient.h"
#include "TestCertificates.h"
#include "TestHttpsServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using ClientError = SyncClient::ClientError;
using Response = TestHttpsServer::Response;

namespace {

// Used by the tests in which no answer is scripted: the request is either refused before it is
// sent or expected to find no record.
const QString emptySlot = QStringLiteral("00000000-0000-0000-0000-000000000000");
// The capitals matter: requestsOnTheWire compares the request target byte for byte, so a client
// that changed the case of a slot name would fail there.
const QString vaultSlot = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// Of the error codes, serverError alone shows its status, so a 409 on a fetch reads
// "serverError(409)" while a 409 on a push reads "conflict".
QString describe(const ClientError &error)
{
    // There is no default label, so a compiler that checks switches over enums can point out a
    // newly added code; the "?" after the switch covers a value outside the enum.
    switch (error.code) {
    case ClientError::Code::serverError:
        return QStringLiteral("serverError(%1)").arg(error.status);
    case ClientError::Code::invalidURL:
        return QStringLiteral("invalidURL");
    case ClientError::Code::unauthorized:
        return QStringLiteral("unauthorized");
    case ClientError::Code::networkError:
        return QStringLiteral("networkError");
    case ClientError::Code::conflict:
        return QStringLiteral("conflict");
    case ClientError::Code::invalidResponse:
        return QStringLiteral("invalidResponse");
    }
    return QStringLiteral("?");
}

// Results as text, so that a table row states its expectation plainly and QCOMPARE shows what came instead.
QString describe(const std::expected<std::optional<SyncClient::VaultRecord>, ClientError> &result)
{
    // The result has two layers: the outer one says whether the fetch worked, the inner one
    // whether the slot held anything. The outer layer must be tested first, since dereferencing a
    // result that holds an error is undefined.
    if (!result)
        return describe(result.error());
    if (!*result)
        return QStringLiteral("no record");
    // Hex makes binary blobs readable in a failure message: the Base64 "AAEC" decodes to the bytes
    // 00 01 02 and gives "record 3 000102" for revision 3. An empty blob leaves the text ending in
    // a blank, as in "record 1 ".
    return QStringLiteral("record %1 %2").arg((*result)->revision).arg(QString::fromLatin1((*result)->blob.toHex()));
}

// Shares the error texts with fetch, so one expected column serves both kinds of request.
QString describe(const std::expected<qint64, ClientError> &result)
{
    return result ? QStringLiteral("revision %1").arg(*result) : describe(result.error());
}

// Table column type that lets a row say which request to make; each value has its branch in run().
enum class Operation { health, fetch, push };

// Blocks until the request is done. health() yields a bool, so its failures of whatever kind
// collapse into "unhealthy", whereas fetch and push keep their error code in the text.
QString run(const SyncClient &client, Operation operation)
{
    switch (operation) {
    case Operation::health:
        return await(client.health()) ? QStringLiteral("healthy") : QStringLiteral("unhealthy");
    case Operation::fetch:
        return describe(await(client.fetch(vaultSlot)));
    case Operation::push:
        // The explicit length keeps the leading zero byte, which would end the data if the literal
        // were read as a C string. requestsOnTheWire checks for this base revision and these four
        // bytes, so the two places must change together.
        return describe(await(client.push(vaultSlot, 4, QByteArray("\x00\x01\xfe\xff", 4))));
    }
    return {};
}

} // namespace

// Registers Operation with Qt's meta-type system, through which addColumn and QFETCH pass table
// values. The macro specialises a Qt template and therefore has to stand outside the anonymous
// namespace.
Q_DECLARE_METATYPE(Operation)

class tst_SyncClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Qt Test pairs a slot with the one of the same name plus "_data" and runs it once for each
    // row added there, so the two must be renamed together.
    void requestsOnTheWire_data();
    void requestsOnTheWire();
    void emptyTokenStillSendsTheBearerScheme();
    void onlyHttpsAddressesAreContacted_data();
    void onlyHttpsAddressesAreContacted();
    void tokenThatWouldEndTheHeaderIsNeverSent_data();
    void tokenThatWouldEndTheHeaderIsNeverSent();

    void answers_data();
    void answers();
    void fetchUpdatedAt_data();
    void fetchUpdatedAt();
    void answerThatIsNotHttp_data();
    void answerThatIsNotHttp();

    void redirectIsNotFollowed_data();
    void redirectIsNotFollowed();
    void transferFailures_data();
    void transferFailures();
    void untrustedServerReceivesNoByte_data();
    void untrustedServerReceivesNoByte();

    void concurrentRequestsGetTheirOwnAnswers();
    void requestOutlivesTheClientThatStartedIt();
    void answerLongerThanTheCapIsRefused_data();
    void answerLongerThanTheCapIsRefused();

private:
    // Dereferences m_certificate without a check, which relies on initTestCase having filled it.
    // The result must be verified by the caller, as a server that failed to start would make later
    // checks meaningless.
    bool startTls(TestHttpsServer &server) const
    {
        return server.start(TestHttpsServer::Mode::tls, {m_certificate->certificate}, m_certificate->key);
    }
    // The server has to be running already, since its address is read here. Pinning the
    // fingerprint is what makes the self-signed certificate acceptable;
    // untrustedServerReceivesNoByte shows the refusal without it.
    SyncClient clientFor(const TestHttpsServer &server, const QString &token = QStringLiteral("test-token")) const
    {
        return SyncClient(server.url(), token, m_certificate->fingerprint());
    }

    // Place for the certificate generator to work in; QTemporaryDir deletes the folder when the
    // test object is destroyed.
    QTemporaryDir m_directory;
    // Empty until initTestCase has run, and still empty if making the certificate failed.
    std::optional<TestCertificate> m_certificate;
};

// Qt Test calls this slot before the others and skips them all if it fails, which is why the
// helpers may use the certificate unchecked.
void tst_SyncClient::initTestCase()
{
    QVERIFY(m_directory.isValid());
    m_certificate = TestCertificates::selfSigned(m_directory.path());
    QVERIFY(m_certificate);
}

// Four base paths times three operations give twelve rows, and the expected target is the same for
// all four paths of an operation.
void tst_SyncClient::requestsOnTheWire_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");

    const QByteArray vaultTarget = "/v1/vaults/" + vaultSlot.toLatin1();
    // Paths of the protocol start with "/", so a path on the base address is replaced, not extended.
    for (const QString &basePath : {QString(), QStringLiteral("/"), QStringLiteral("/sync/"), QStringLiteral("/a/b")}) {
        // An empty base path would leave nothing to read at the end of the row's name, so it is
        // spelled out.
        const QByteArray base = basePath.isEmpty() ? QByteArray("no path") : basePath.toLatin1();
        QTest::addRow("health, base %s", base.constData())
            << Operation::health << basePath << QByteArray("GET") << QByteArray("/health");
        QTest::addRow("fetch, base %s", base.constData())
            << Operation::fetch << basePath << QByteArray("GET") << vaultTarget;
        QTest::addRow("push, base %s", base.constData())
            << Operation::push << basePath << QByteArray("PUT") << vaultTarget;
    }
}

void tst_SyncClient::requestsOnTheWire()
{
    QFETCH(Operation, operation);
    QFETCH(QString, basePath);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);

    TestHttpsServer server;
    QVERIFY(startTls(server));
    // One answer serves all three operations. A fetch finds no blob in it and fails to read it,
    // which does no harm, as the outcome of run() is dropped and the recorded request is what gets
    // examined.
    server.setHandler([](const TestHttpsServer::Request &) { return Response::json(200, R"({"revision":5})"); });
    QUrl base = server.url();
    base.setPath(basePath);
    // The token mixes "/", "+" and a letter outside ASCII, so any escaping or a Latin-1 encoding
    // of the header would show: "ä" must arrive as the two UTF-8 bytes C3 A4.
    run(SyncClient(base, QStringLiteral("tok/en+ä"), m_certificate->fingerprint()), operation);

    const QList<TestHttpsServer::Request> requests = server.requests();
    // Also guards first() below, which needs a non-empty list.
    QCOMPARE(requests.size(), 1);
    const TestHttpsServer::Request &request = requests.first();
    QCOMPARE(request.method, method);
    QCOMPARE(request.target, target);
    // The port belongs in the Host header because it is not the default one of https.
    QCOMPARE(request.header("Host"), std::optional<QByteArray>("127.0.0.1:" + QByteArray::number(server.port())));
    QCOMPARE(request.header("Authorization"), std::optional<QByteArray>(QStringLiteral("Bearer tok/en+ä").toUtf8()));

    // Health and fetch are GET requests without a body; what follows concerns the push body.
    if (operation != Operation::push) {
        QVERIFY(request.body.isEmpty());
        return;
    }
    QCOMPARE(request.header("Content-Type"), std::optional<QByteArray>("application/json"));
    QJsonParseError error;
    // A body that is not JSON gives an empty object here, and the parse error is compared next so
    // that the failure names its cause.
    const QJsonObject body = QJsonDocument::fromJson(request.body, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // keys() returns the names sorted, so this fixes the set of members, not their order on the
    // wire. An additional member would fail the comparison too.
    QCOMPARE(body.keys(), (QStringList {QStringLiteral("base_revision"), QStringLiteral("blob")}));
    // Shows that the revision went out as a JSON number with a whole value; sent as the text "4"
    // it would come back as a string type.
    QCOMPARE(body.value(QLatin1String("base_revision")).toVariant().typeId(), QMetaType::LongLong);
    QCOMPARE(body.value(QLatin1String("base_revision")).toInteger(), 4);
    // The bytes 00 01 FE FF encode to this text. It holds "+", "/" and padding, so the URL-safe
    // alphabet or dropped "=" signs would be noticed.
    QCOMPARE(body.value(QLatin1String("blob")).toString(), QStringLiteral("AAH+/w=="));
}

void tst_SyncClient::emptyTokenStillSendsTheBearerScheme()
{
    TestHttpsServer server;
    QVERIFY(startTls(server));
    // The empty body is enough, since health goes by the status alone.
    server.enqueue(Response::json(200, {}));
    QVERIFY(await(clientFor(server, QString()).health()));
    // Checked on the raw bytes: a parser would hide a dropped trailing blank.
    QVERIFY2(server.receivedBytes().contains("\r\nAuthorization: Bearer \r\n"), server.receivedBytes().constData());
}

// Rows expecting "invalidURL" are aimed at the plain server, the one expecting "no record" at the
// TLS server; the test derives the target from the expected text.
void tst_SyncClient::onlyHttpsAddressesAreContacted_data()
{
    QTest::addColumn<QString>("address"); // "%1" stands for the server's port
    QTest::addColumn<QString>("expectedFetch");
    QTest::newRow("http") << QStringLiteral("http://127.0.0.1:%1") << QStringLiteral("invalidURL");
    QTest::newRow("HTTP in capitals") << QStringLiteral("HTTP://127.0.0.1:%1") << QStringLiteral("invalidURL");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1:%1") << QStringLiteral("invalidURL");
    QTest::newRow("no scheme") << QStringLiteral("127.0.0.1:%1") << QStringLiteral("invalidURL");
    QTest::newRow("empty address") << QString() << QStringLiteral("invalidURL");
    // The scheme is compared without regard to case; QUrl lower-cases it, so this one is sent.
    QTest::newRow("HTTPS in capitals is https")
        << QStringLiteral("HTTPS://127.0.0.1:%1") << QStringLiteral("no record");
}

void tst_SyncClient::onlyHttpsAddressesAreContacted()
{
    QFETCH(QString, address);
    QFETCH(QString, expectedFetch);

    // A plain server on the port: a request in the clear would show up here with the token in it.
    TestHttpsServer plain;
    QVERIFY(plain.start(TestHttpsServer::Mode::plain));
    TestHttpsServer secure;
    QVERIFY(startTls(secure));
    const bool sendsToSecure = expectedFetch == QStringLiteral("no record");
    // The empty address has no place for a port, so arg() is skipped for it; Qt would print a
    // warning about the missing marker.
    const QUrl url(address.contains(QLatin1String("%1")) ? address.arg(sendsToSecure ? secure.port() : plain.port())
                                                         : address);
    const SyncClient client(url, QStringLiteral("test-token"), m_certificate->fingerprint());

    QCOMPARE(describe(await(client.fetch(emptySlot))), expectedFetch);
    // The checks below are about refused addresses. The accepted one has done its part once the
    // fetch got an answer.
    if (sendsToSecure)
        return;
    // health() has no way to report a reason, so a refused address looks the same as a server that
    // is down.
    QCOMPARE(await(client.health()), false);
    QCOMPARE(describe(await(client.push(emptySlot, 0, "blob"))), QStringLiteral("invalidURL"));
    // Counting connections is stricter than looking at bytes: the address must be turned down
    // before a socket is opened at all.
    QCOMPARE(plain.connectionCount(), 0);
    QCOMPARE(plain.receivedBytes(), QByteArray());
}

// Characters that could end or split a header line. With the first row, a token copied blindly
// into the request would add a second header after Authorization.
void tst_SyncClient::tokenThatWouldEndTheHeaderIsNeverSent_data()
{
    QTest::addColumn<QString>("token");
    QTest::newRow("CR LF and a header of its own") << QStringLiteral("token\r\nX-Injected: 1");
    QTest::newRow("LF alone") << QStringLiteral("token\n");
    QTest::newRow("CR alone") << QStringLiteral("\rtoken");
    // Joined from pieces so that the NUL sits inside the token, with text on both sides.
    QTest::newRow("NUL") << QStringLiteral("tok") + QChar(0) + QStringLiteral("en");
}

// The address is valid here, yet a bad token is reported as "invalidURL" too; callers cannot tell
// the two cases apart by the code.
void tst_SyncClient::tokenThatWouldEndTheHeaderIsNeverSent()
{
    QFETCH(QString, token);
    TestHttpsServer server;
    QVERIFY(startTls(server));
    const SyncClient client = clientFor(server, token);
    QCOMPARE(await(client.health()), false);
    QCOMPARE(describe(await(client.fetch(emptySlot))), QStringLiteral("invalidURL"));
    QCOMPARE(describe(await(client.push(emptySlot, 0, "blob"))), QStringLiteral("invalidURL"));
    // The server was ready to answer, so a count of zero means that the token was checked before
    // connecting.
    QCOMPARE(server.connectionCount(), 0);
}

// Maps a status and body to the outcome the caller sees. The same status can mean different
// things: 404 is an empty slot for a fetch but a server error for a push, and 409 is a conflict
// for a push alone.
void tst_SyncClient::answers_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    // Returns a function with the operation and name prefix filled in, so that a row below states
    // just its name, status, body and outcome.
    const auto adder = [](Operation operation, const char *prefix) {
        return [operation, prefix](const char *name, int status, const QByteArray &body, const QString &expected) {
            QTest::addRow("%s, %s", prefix, name) << operation << status << body << expected;
        };
    };
    const auto fetch = adder(Operation::fetch, "fetch");
    const auto push = adder(Operation::push, "push");
    const auto health = adder(Operation::health, "health");
    fetch("200 record", 200, QByteArray(R"({"revision":3,"blob":"AAEC","updated_at":"2024-03-05T08:09:10Z"})"),
          QStringLiteral("record 3 000102"));
    // The blob uses both "/" and "+" and decodes to FF EF. The row also shows that a negative
    // revision is passed on unchanged, without a range check.
    fetch("200 members in other order, extras ignored", 200,
          QByteArray(R"({"extra":{"x":[1]},"blob":"/+8=","revision":-2})"), QStringLiteral("record -2 ffef"));
    // An empty blob is a valid record, unlike a missing one further down.
    fetch("200 empty blob", 200, QByteArray(R"({"revision":1,"blob":""})"), QStringLiteral("record 1 "));
    // This is 2^63 - 1. A double cannot hold it and would round it to 2^63, so the row fails if
    // the revision takes a detour through floating point.
    fetch("200 largest revision", 200, QByteArray(R"({"revision":9223372036854775807,"blob":"AA=="})"),
          QStringLiteral("record 9223372036854775807 00"));
    // Whole by value rather than by spelling: 3e2 is 300 and is accepted, while 3.5 below is not.
    fetch("200 whole number with exponent", 200, QByteArray(R"({"revision":3e2,"blob":"AA=="})"),
          QStringLiteral("record 300 00"));
    fetch("200 revision as string", 200, QByteArray(R"({"revision":"3","blob":"AAEC"})"),
          QStringLiteral("invalidResponse"));
    fetch("200 revision not whole", 200, QByteArray(R"({"revision":3.5,"blob":"AAEC"})"),
          QStringLiteral("invalidResponse"));
    // One more than the largest signed 64-bit value; it must be refused, not wrapped or clamped.
    fetch("200 revision beyond 64 bits", 200, QByteArray(R"({"revision":9223372036854775808,"blob":"AA=="})"),
          QStringLiteral("invalidResponse"));
    fetch("200 revision missing", 200, QByteArray(R"({"blob":"AAEC"})"), QStringLiteral("invalidResponse"));
    fetch("200 revision null", 200, QByteArray(R"({"revision":null,"blob":"AAEC"})"),
          QStringLiteral("invalidResponse"));
    // Inside the raw string the "\n" is a JSON escape, so the decoded member holds a real line
    // break. Qt's default Base64 decoding skips such characters, which is why strictness needs
    // rows of its own.
    fetch("200 blob with line break", 200, QByteArray(R"({"revision":3,"blob":"AAEC\nAAEC"})"),
          QStringLiteral("invalidResponse"));
    fetch("200 blob with blank", 200, QByteArray(R"({"revision":3,"blob":"AAEC AAEC"})"),
          QStringLiteral("invalidResponse"));
    // Six characters for four bytes; the complete form would be "AAECAw==".
    fetch("200 blob without padding", 200, QByteArray(R"({"revision":3,"blob":"AAECAw"})"),
          QStringLiteral("invalidResponse"));
    // In the standard alphabet the same bytes are "+/8=".
    fetch("200 blob in URL alphabet", 200, QByteArray(R"({"revision":3,"blob":"-_8="})"),
          QStringLiteral("invalidResponse"));
    // Two complete encodings in a row; padding may stand at the end of the text but not in the
    // middle.
    fetch("200 blob padding inside", 200, QByteArray(R"({"revision":3,"blob":"AA==AAEC"})"),
          QStringLiteral("invalidResponse"));
    fetch("200 blob not a string", 200, QByteArray(R"({"revision":3,"blob":7})"), QStringLiteral("invalidResponse"));
    fetch("200 blob missing", 200, QByteArray(R"({"revision":3})"), QStringLiteral("invalidResponse"));
    fetch("200 array", 200, QByteArray(R"([{"revision":3,"blob":"AAEC"}])"), QStringLiteral("invalidResponse"));
    fetch("200 not JSON", 200, QByteArray("revision=3"), QStringLiteral("invalidResponse"));
    fetch("200 trailing garbage", 200, QByteArray(R"({"revision":3,"blob":"AAEC"}x)"),
          QStringLiteral("invalidResponse"));
    fetch("200 empty body", 200, QByteArray(), QStringLiteral("invalidResponse"));
    // The body is not needed here: the status alone says that nothing is stored.
    fetch("404 is an empty slot", 404, QByteArray(R"({"error":"not found"})"), QStringLiteral("no record"));
    fetch("401", 401, QByteArray(), QStringLiteral("unauthorized"));
    fetch("403", 403, QByteArray(), QStringLiteral("unauthorized"));
    fetch("409 on a fetch", 409, QByteArray(), QStringLiteral("serverError(409)"));
    // The body would be a perfect record, but no status other than 200 counts as success.
    fetch("201", 201, QByteArray(R"({"revision":3,"blob":"AAEC"})"), QStringLiteral("serverError(201)"));
    fetch("204", 204, QByteArray(), QStringLiteral("serverError(204)"));
    fetch("500", 500, QByteArray(), QStringLiteral("serverError(500)"));
    fetch("503", 503, QByteArray(), QStringLiteral("serverError(503)"));

    push("200 new revision", 200, QByteArray(R"({"revision":7})"), QStringLiteral("revision 7"));
    // A push reads the revision alone, so an "updated_at" that is no date does not spoil the
    // answer.
    push("200 with other members", 200, QByteArray(R"({"ok":true,"revision":8,"updated_at":"x"})"),
         QStringLiteral("revision 8"));
    push("200 revision as string", 200, QByteArray(R"({"revision":"7"})"), QStringLiteral("invalidResponse"));
    push("200 revision not whole", 200, QByteArray(R"({"revision":7.25})"), QStringLiteral("invalidResponse"));
    push("200 no revision", 200, QByteArray(R"({"ok":true})"), QStringLiteral("invalidResponse"));
    push("200 not JSON", 200, QByteArray("stored"), QStringLiteral("invalidResponse"));
    push("200 empty body", 200, QByteArray(), QStringLiteral("invalidResponse"));
    push("201 is not success", 201, QByteArray(R"({"revision":7})"), QStringLiteral("serverError(201)"));
    push("204 is not success", 204, QByteArray(), QStringLiteral("serverError(204)"));
    push("404 on a push", 404, QByteArray(), QStringLiteral("serverError(404)"));
    // The server's revision in the body is not passed on; the caller learns just that there was a
    // conflict.
    push("409", 409, QByteArray(R"({"revision":9})"), QStringLiteral("conflict"));
    push("401", 401, QByteArray(), QStringLiteral("unauthorized"));
    push("403", 403, QByteArray(), QStringLiteral("unauthorized"));
    push("413", 413, QByteArray(), QStringLiteral("serverError(413)"));
    push("500", 500, QByteArray(), QStringLiteral("serverError(500)"));

    health("200, body not read", 200, "not even JSON", QStringLiteral("healthy"));
    health("204", 204, {}, QStringLiteral("unhealthy"));
    health("401", 401, {}, QStringLiteral("unhealthy"));
    health("404", 404, {}, QStringLiteral("unhealthy"));
    health("500", 500, {}, QStringLiteral("unhealthy"));
}

// The answer is queued once, as one request is expected to settle the matter for every status in
// the table.
void tst_SyncClient::answers()
{
    QFETCH(Operation, operation);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    TestHttpsServer server;
    QVERIFY(startTls(server));
    server.enqueue(Response::json(status, body));
    QCOMPARE(run(clientFor(server), operation), expected);
}

// A time that is absent or unusable must not fail the fetch; the record then carries the time at
// which it was fetched.
void tst_SyncClient::fetchUpdatedAt_data()
{
    QTest::addColumn<QByteArray>("member"); // the "updated_at" member as JSON text, empty when left out
    QTest::addColumn<double>("expected"); // seconds since 1970, or -1 for "the time of the fetch"

    const double march5 = 1709626150; // 2024-03-05T08:09:10Z
    QTest::newRow("whole seconds") << QByteArray(R"("2024-03-05T08:09:10Z")") << march5;
    QTest::newRow("milliseconds") << QByteArray(R"("2024-03-05T08:09:10.250Z")") << march5 + 0.25;
    QTest::newRow("microseconds") << QByteArray(R"("2024-03-05T08:09:10.000500Z")") << march5 + 0.0005;
    // 10:39:10 at +02:30 is 08:09:10 UTC, and the next row's 03:09:10.5 at -05:00 is the same
    // second plus a half.
    QTest::newRow("positive offset") << QByteArray(R"("2024-03-05T10:39:10+02:30")") << march5;
    QTest::newRow("negative offset and fraction") << QByteArray(R"("2024-03-05T03:09:10.5-05:00")") << march5 + 0.5;
    QTest::newRow("missing") << QByteArray() << -1.0;
    QTest::newRow("no zone") << QByteArray(R"("2024-03-05T08:09:10")") << -1.0;
    QTest::newRow("date only") << QByteArray(R"("2024-03-05")") << -1.0;
    // 2024 is a leap year, but its February still ends on the 29th.
    QTest::newRow("impossible date") << QByteArray(R"("2024-02-30T08:09:10Z")") << -1.0;
    QTest::newRow("not a date") << QByteArray(R"("yesterday")") << -1.0;
    // The very second of the first row, but as a number; only a string is accepted as a time.
    QTest::newRow("a number") << QByteArray("1709626150") << -1.0;
    QTest::newRow("null") << QByteArray("null") << -1.0;
}

void tst_SyncClient::fetchUpdatedAt()
{
    QFETCH(QByteArray, member);
    QFETCH(double, expected);

    TestHttpsServer server;
    QVERIFY(startTls(server));
    server.enqueue(Response::json(
        200, R"({"revision":3,"blob":"AAEC")" + (member.isEmpty() ? QByteArray() : ",\"updated_at\":" + member) + "}"));
    // Taken on both sides of the request, so that a fallback time read by the client during the
    // fetch must lie between the two.
    const Timestamp before = Timestamp::now();
    const auto result = await(clientFor(server).fetch(vaultSlot));
    const Timestamp after = Timestamp::now();

    // Both layers are tested before the double dereference below, and the message shows what came
    // instead of a record.
    QVERIFY2(result && *result, qPrintable(describe(result)));
    const SyncClient::VaultRecord &record = **result;
    QCOMPARE(record.revision, 3);
    QCOMPARE(record.blob, QByteArray("\x00\x01\x02", 3));
    // Negative marks the rows without a usable time, whose exact value cannot be known beforehand
    // and is checked as a range.
    if (expected >= 0) {
        QCOMPARE(record.updatedAt.secondsSinceEpoch, expected);
    } else {
        QVERIFY(record.updatedAt >= before);
        QVERIFY(record.updatedAt <= after);
    }
}

void tst_SyncClient::answerThatIsNotHttp_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QByteArray>("answer");

    // The last answer holds a zero byte, hence the explicit length: five header bytes and the five
    // letters of "hello" make 10.
    const QList<QPair<const char *, QByteArray>> answers = {
        {"SSH banner", "SSH-2.0-OpenSSH_9.2\r\nProtocol mismatch.\r\n"},
        {"text lines", "hello\r\n\r\n"},
        {"malformed status line", "HTTP/1.1 abc\r\n\r\n"},
        {"TLS record inside TLS", QByteArray("\x16\x03\x01\x00\x05hello", 10)},
    };
    for (const auto &[name, answer] : answers) {
        QTest::addRow("health, %s", name) << Operation::health << answer;
        QTest::addRow("fetch, %s", name) << Operation::fetch << answer;
        QTest::addRow("push, %s", name) << Operation::push << answer;
    }
}

void tst_SyncClient::answerThatIsNotHttp()
{
    QFETCH(Operation, operation);
    QFETCH(QByteArray, answer);

    TestHttpsServer server;
    QVERIFY(startTls(server));
    // Every connection gets the same answer: Qt's HTTP stack tries a connection that closed without an HTTP
    // answer again a few times before it gives up.
    server.setHandler([answer](const TestHttpsServer::Request &) { return Response::rawBytes(answer); });
    // Qt cannot tell such bytes from a connection that closed without an answer, so this is a failed transfer.
    QCOMPARE(run(clientFor(server), operation),
             operation == Operation::health ? QStringLiteral("unhealthy") : QStringLiteral("networkError"));
    // Proves that the failure came from the answer and not from a connection that was never made.
    // The number is left open because of the repeated attempts.
    QVERIFY(!server.requests().isEmpty());
}

// To the client a redirect is one more status other than 200, so fetch and push report it as a
// server error with its number.
void tst_SyncClient::redirectIsNotFollowed_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");
    QTest::newRow("health, 301") << Operation::health << 301 << QStringLiteral("unhealthy");
    QTest::newRow("fetch, 302") << Operation::fetch << 302 << QStringLiteral("serverError(302)");
    QTest::newRow("push, 307") << Operation::push << 307 << QStringLiteral("serverError(307)");
    QTest::newRow("push, 308") << Operation::push << 308 << QStringLiteral("serverError(308)");
}

void tst_SyncClient::redirectIsNotFollowed()
{
    QFETCH(Operation, operation);
    QFETCH(int, status);
    QFETCH(QString, expected);

    // The protocol has no redirects; following one would carry the token (and the blob) to another address.
    TestHttpsServer server;
    QVERIFY(startTls(server));
    Response redirect = Response::json(status, {});
    // Points back to this server, so that a followed redirect would show up as a second request in
    // the count below.
    redirect.headers.append({"Location", server.url().toEncoded() + "/elsewhere"});
    server.enqueue(redirect);
    // Would answer a followed redirect with success: the outcome would then read "healthy",
    // "record 1 " or "revision 1" instead of the expected text.
    server.setHandler(
        [](const TestHttpsServer::Request &) { return Response::json(200, R"({"revision":1,"blob":""})"); });
    QCOMPARE(run(clientFor(server), operation), expected);
    QCOMPARE(server.requests().size(), 1);
}

// Four points of failure, from no listener at all to an answer that breaks off; fetch and push
// report the same code for each.
void tst_SyncClient::transferFailures_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("expected");

    for (const QString &failure : {QStringLiteral("closed port"), QStringLiteral("silent server"),
                                   QStringLiteral("answer never comes"), QStringLiteral("cut off mid-body")}) {
        const QByteArray name = failure.toLatin1();
        QTest::addRow("health, %s", name.constData()) << Operation::health << failure << QStringLiteral("unhealthy");
        QTest::addRow("fetch, %s", name.constData()) << Operation::fetch << failure << QStringLiteral("networkError");
        QTest::addRow("push, %s", name.constData()) << Operation::push << failure << QStringLiteral("networkError");
    }
}

void tst_SyncClient::transferFailures()
{
    QFETCH(Operation, operation);
    QFETCH(QString, failure);
    QFETCH(QString, expected);

    TestHttpsServer server;
    // Read before any start because the closed-port case keeps the server down and needs just the
    // address with another port. The other branches read it again once the server is running.
    QUrl url = server.url();
    if (failure == QLatin1String("closed port")) {
        url.setPort(TestHttpsServer::unusedPort());
    } else if (failure == QLatin1String("silent server")) {
        QVERIFY(server.start(TestHttpsServer::Mode::silent)); // not even a TLS handshake
        url = server.url();
    } else {
        QVERIFY(startTls(server));
        url = server.url();
        Response response = Response::json(200, R"({"revision":3,"blob":"AAEC"})");
        // The cut-off answer announces 100 bytes of body and delivers 14, so the client has seen a
        // good status line when the transfer fails.
        if (failure == QLatin1String("answer never comes"))
            response.never = true;
        else
            response = Response::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"revision\":3,");
        server.enqueue(response);
    }
    // A short time-out stands in for the 15 seconds of the application.
    const SyncClient client(url, QStringLiteral("test-token"), m_certificate->fingerprint(), 500ms);
    // In the cut-off rows health is "unhealthy" despite the 200 already received: the status
    // counts only once the transfer has completed.
    QCOMPARE(run(client, operation), expected);
}

// Missing and empty pins get rows of their own, as the optional can tell them apart; neither may
// lead to accepting the certificate.
void tst_SyncClient::untrustedServerReceivesNoByte_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<std::optional<QString>>("pin");

    const std::optional<QString> otherCertificate = QString(64, QLatin1Char('a'));
    for (const Operation operation : {Operation::health, Operation::fetch, Operation::push}) {
        const char *name = operation == Operation::health ? "health" : operation == Operation::fetch ? "fetch" : "push";
        QTest::addRow("%s, pin of another certificate", name) << operation << otherCertificate;
        QTest::addRow("%s, no pin", name) << operation << std::optional<QString>();
        QTest::addRow("%s, empty pin", name) << operation << std::optional<QString>(QString());
    }
}

void tst_SyncClient::untrustedServerReceivesNoByte()
{
    QFETCH(Operation, operation);
    QFETCH(std::optional<QString>, pin);

    TestHttpsServer server;
    QVERIFY(startTls(server));
    // A client that did send its request would get an answer here, and health would read "healthy"
    // and push "revision 1", so the outcome gives it away as well.
    server.setHandler([](const TestHttpsServer::Request &) { return Response::json(200, R"({"revision":1})"); });
    const SyncClient client(server.url(), QStringLiteral("secret-token"), pin);
    QCOMPARE(run(client, operation),
             operation == Operation::health ? QStringLiteral("unhealthy") : QStringLiteral("networkError"));
    QVERIFY(server.connectionCount() >= 1); // the client did reach the server ...
    QCOMPARE(server.receivedBytes(), QByteArray()); // ... and sent it nothing: no token, no body
}

// 600 KiB are 614400 bytes and become 819200 characters of Base64, below the cap of 1048576; 900
// KiB become 1228800, above it.
void tst_SyncClient::answerLongerThanTheCapIsRefused_data()
{
    QTest::addColumn<int>("blobBytes");
    QTest::addColumn<bool>("refused");
    QTest::newRow("within the cap") << 600 * 1024 << false;
    QTest::newRow("beyond the cap") << 900 * 1024 << true;
}

// The record's Base64 text grows by a third: 600 KiB of blob fit in a 1 MiB cap, 900 KiB do not.
void tst_SyncClient::answerLongerThanTheCapIsRefused()
{
    QFETCH(int, blobBytes);
    QFETCH(bool, refused);
    TestHttpsServer server;
    QVERIFY(startTls(server));
    const QByteArray blob(blobBytes, 'v');
    server.enqueue(Response::json(200, R"({"revision":1,"blob":")" + blob.toBase64() + "\"}"));
    SyncClient client = clientFor(server);
    // Must come before the fetch it is meant for. The time-out stays long so that a slow transfer
    // is not mistaken for the cap.
    client.setLimits(std::chrono::seconds(15), 1024 * 1024);
    const auto fetched = await(client.fetch(QStringLiteral("slot")));
    if (refused) {
        QVERIFY(!fetched);
        // Hitting the cap is reported as a failed transfer rather than as an invalid answer, as
        // the body is not there to be judged.
        QCOMPARE(fetched.error(), ClientError::of(ClientError::Code::networkError));
    } else {
        QVERIFY(fetched && *fetched);
        QCOMPARE((*fetched)->blob, blob);
    }
}

// Starts four fetches on one client and lets the server answer them together, to catch state
// shared between requests.
void tst_SyncClient::concurrentRequestsGetTheirOwnAnswers()
{
    TestHttpsServer server;
    QVERIFY(startTls(server));
    // Each slot's answer names the slot; the first answers are held back so that all requests are in flight.
    server.setHandler([](const TestHttpsServer::Request &request) {
        // Takes what follows the last slash: "/v1/vaults/A" gives "A", sent as "QQ==" and
        // described as "record 1 41".
        const QByteArray slot = request.target.mid(request.target.lastIndexOf('/') + 1);
        Response response = Response::json(200, R"({"revision":1,"blob":")" + slot.toBase64() + "\"}");
        response.held = true;
        return response;
    });
    const SyncClient client = clientFor(server);
    // QCoro tasks begin to run when created, so filling the list starts the requests, and the
    // results wait in it until collected.
    std::vector<QCoro::Task<std::expected<std::optional<SyncClient::VaultRecord>, ClientError>>> tasks;
    const QStringList slotNames = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")};
    for (const QString &slot : slotNames)
        tasks.push_back(client.fetch(slot));
    // If the client sent one request after the other, the count would stay at 1, since the held
    // answer blocks the next, and this would time out.
    QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(), slotNames.size(), 30000);
    server.releaseHeld();
    // A task can be moved but not copied, hence the move. Going by index ties each answer to the
    // slot that was asked for.
    for (qsizetype i = 0; i < slotNames.size(); ++i)
        QCOMPARE(describe(await(std::move(tasks[i]))),
                 QStringLiteral("record 1 ") + QString::fromLatin1(slotNames[i].toLatin1().toHex()));
}

void tst_SyncClient::requestOutlivesTheClientThatStartedIt()
{
    TestHttpsServer server;
    QVERIFY(startTls(server));
    Response response = Response::json(200, R"({"revision":2})");
    response.held = true;
    server.enqueue(response);

    // The callers build a client from the settings for one run; its requests must not depend on that copy.
    auto client = std::make_unique<SyncClient>(clientFor(server));
    // The request is started here while the client still exists; the task is kept to collect the
    // result later.
    QCoro::Task<std::expected<qint64, ClientError>> push = client->push(vaultSlot, 1, "blob");
    // Comes before the wait for the server, so the client may be gone while the connection is
    // still being set up, not just while the answer is pending.
    client.reset();
    QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(), 1, 30000);
    server.releaseHeld();
    // The result must still reach the task, which calls for everything the request uses to be
    // owned by the request and not by the client object.
    QCOMPARE(describe(await(std::move(push))), QStringLiteral("revision 2"));
}

// Provides a QCoreApplication, whose event loop the network code needs, without requiring a
// display.
QTEST_GUILESS_MAIN(tst_SyncClient)
#include "tst_SyncClient.moc"
