// The protocol of vellumor-server as its clients rely on it, every status of it, driven against the real
// binary.

#include "ServerTestSupport.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QSslSocket>
#include <QTcpSocket>
#include <QtTest>

#include <sqlite3.h>

using namespace ServerTest;
using namespace Qt::Literals::StringLiterals;

namespace {
// The shared server gets this as its max_body_bytes, and bodyLimit builds its requests around it.
// Blobs stored on the shared server must fit too, after Base64 has made them a third larger and
// the JSON is added.
constexpr int smallLimit = 64 * 1024;
// Short, so that slowClientsAreCutOff takes a few seconds a row. It must stay far below the 30 s
// that readUntilClosed waits, or a server that never cuts off would look the same as one that
// does.
constexpr int readTimeoutSeconds = 2;

// Opens a TLS connection for hand-written requests; false if the handshake fails.
bool connectEncrypted(QSslSocket &socket, quint16 port, const QSslCertificate &certificate)
{
    // A copy of the default configuration whose CA list is replaced, so the handshake succeeds
    // only with a server that this one certificate vouches for. It has to be set before
    // connecting, because the handshake starts with whatever configuration the socket has then.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({certificate});
    socket.setSslConfiguration(configuration);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    // Blocks for up to 10 s. On false the reason is in the socket's errorString(), which the
    // callers print.
    return socket.waitForEncrypted(10000);
}

// Everything the server sends until it closes the connection or `timeoutMs` ends.
QByteArray readUntilClosed(QAbstractSocket &socket, int timeoutMs = 30000)
{
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    // The result does not tell a closed connection from a time-out: a caller that needs to know
    // must look at the socket's state afterwards. The waits are cut into 200 ms steps so that both
    // conditions are checked again even when nothing arrives.
    while (timer.elapsed() < timeoutMs && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(200);
        received += socket.readAll();
    }
    // Bytes can still be buffered once the connection is closed. When it closed before the first
    // pass, the loop is never entered and this is the only read.
    return received + socket.readAll();
}
} // namespace

// Most tests share one server, started in initTestCase and stopped in cleanupTestCase, and nothing
// empties its database in between. A test that expects an empty slot therefore needs a slot name
// that no other test writes. Tests that need other settings start a server of their own.
class tst_ServerProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void health();
    void emptySlotIs404();
    void authorization_data();
    void authorization();
    void putThenGet();
    void revisionsNeverRepeat();
    void badBodies_data();
    void badBodies();
    void escapedSolidusIsAccepted();
    void slotNames_data();
    void slotNames();
    void unknownPaths_data();
    void unknownPaths();
    void otherMethods_data();
    void otherMethods();
    void bodyLimit();
    void defaultBodyLimitIs64MiB();
    void handlerFailureAnswers500AndServerGoesOn();
    void slowClientsAreCutOff_data();
    void slowClientsAreCutOff();
    void clientsThatStopReadingAreCutOff();
    void slowReadersGetTheWholeAnswer();
    void clientWaitingForContinueGetsIt();
    void plainHttpGetsNoClearTextAnswer();
    void answersAreNotCompressed();
    void keyExchangeGroups_data();
    void keyExchangeGroups();

private:
    // Talks to the shared server only; tests with their own server call exchange() with that
    // server's port and certificate.
    HttpReply send(const HttpRequest &request) { return exchange(m_server->port(), request, m_home->certificate()); }
    QByteArray token() const { return m_home->token(); }
    // Stores `blob` at the slot's current revision and returns the new revision.
    qint64 store(const QByteArray &slot, const QByteArray &blob);

    // Declared before m_server, so it is destroyed after it: the process object goes first, then
    // the home folder it was started on.
    std::unique_ptr<ServerHome> m_home;
    std::unique_ptr<ServerProcess> m_server;
};

void tst_ServerProtocol::initTestCase()
{
    // Small values keep the tests quick: a body of 64 KiB reaches the limit, and a locked database
    // fails a store after 200 ms. The write time-out of 5 s is not put to the test here; the two
    // tests about it start servers with 2 s.
    m_home = std::make_unique<ServerHome>(QJsonObject {{u"max_body_bytes"_s, smallLimit},
                                                       {u"busy_timeout_ms"_s, 200},
                                                       {u"read_timeout_seconds"_s, readTimeoutSeconds},
                                                       {u"write_timeout_seconds"_s, 5}});
    QVERIFY(m_home->isValid());
    m_server = std::make_unique<ServerProcess>(m_home->path());
    QVERIFY2(m_server->start(), m_server->standardError().constData());
}

void tst_ServerProtocol::cleanupTestCase()
{
    // Null when initTestCase stopped before it created the server; there is nothing to stop or
    // search then.
    if (m_server) {
        // Stopped before the logs are read, so that what the server writes while shutting down can
        // be searched as well.
        QVERIFY(m_server->stop());
        // Nothing secret reached the logs of a run that saw tokens, blobs and failures.
        const QByteArray logs = m_server->standardOutput() + m_server->standardError();
        QVERIFY(!logs.contains(token()));
        QVERIFY(!logs.contains("U0VDUkVU")); // Base64 of "SECRET", stored by putThenGet
    }
}

// Reads the slot first to learn the revision the PUT must name, so it works on a new slot and on a
// used one. It returns -1 when the PUT is refused, which is why callers check for a result above
// 0. It does not try again if another writer gets in between the two requests.
qint64 tst_ServerProtocol::store(const QByteArray &slot, const QByteArray &blob)
{
    const HttpReply current = send(getVault(slot, token()));
    // Revision 0 stands for a slot with nothing in it. Any status but 200 ends up here as 0 too,
    // and the PUT that follows then shows whether that was right.
    const qint64 base = current.status == 200 ? current.json().value(u"revision").toInteger() : 0;
    const HttpReply reply = send(putVault(slot, base, blob, token()));
    if (reply.status != 200) {
        qWarning("store failed with %d: %s", reply.status, reply.body.constData());
        return -1;
    }
    return reply.json().value(u"revision").toInteger();
}

void tst_ServerProtocol::health()
{
    // Health must answer alike without credentials and with wrong ones: a bad token is ignored
    // here, not answered with 401.
    for (const QByteArray &authorization : {QByteArray(), QByteArray("Bearer wrong")}) {
        HttpRequest request;
        if (!authorization.isEmpty()) {
            request.headers.append(HttpHeader("Authorization", authorization));
        }
        const HttpReply reply = send(request);
        QVERIFY2(reply.ok, qPrintable(reply.error));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json().value(u"status").toString(), QStringLiteral("ok"));
        QVERIFY(reply.header("Content-Type").startsWith("application/json"));
    }
}

void tst_ServerProtocol::emptySlotIs404()
{
    // The slot name is well formed and no other test writes it, so 404 means "nothing stored", not
    // "bad name" (400) or "not authorized" (401).
    const HttpReply reply = send(getVault("00000000-0000-0000-0000-000000000000", token()));
    QVERIFY2(reply.ok, qPrintable(reply.error));
    QCOMPARE(reply.status, 404);
}

void tst_ServerProtocol::authorization_data()
{
    QTest::addColumn<bool>("sendHeader");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("accepted");

    // The two accepted rows hold only while the shared home uses this default token.
    const QByteArray t = ServerHome::defaultToken;
    QTest::newRow("no header") << false << QByteArray() << false;
    QTest::newRow("empty") << true << QByteArray() << false;
    QTest::newRow("scheme only") << true << QByteArray("Bearer ") << false;
    QTest::newRow("wrong token") << true << QByteArray("Bearer 0000000000000000000000000000000000000000") << false;
    // One character short and, in the next row, one too many: a comparison that stops at the
    // shorter of two strings would accept one of them.
    QTest::newRow("prefix of token") << true << "Bearer " + t.left(t.size() - 1) << false;
    QTest::newRow("token plus one") << true << "Bearer " + t + "x" << false;
    // This row differs from the right token only if the default token contains a lower-case
    // letter.
    QTest::newRow("other case") << true << "Bearer " + t.toUpper() << false;
    QTest::newRow("no scheme") << true << t << false;
    QTest::newRow("basic scheme") << true << "Basic " + t << false;
    QTest::newRow("right token") << true << "Bearer " + t << true;
    // HTTP authentication schemes are case-insensitive, unlike the token after them.
    QTest::newRow("scheme in lower case") << true << "bearer " + t << true;
}

void tst_ServerProtocol::authorization()
{
    QFETCH(bool, sendHeader);
    QFETCH(QByteArray, value);
    QFETCH(bool, accepted);

    // Row names contain blanks, which slot names may not, so they go in as hex: "no header"
    // becomes auth-6e6f20686561646572. Each row gets a slot of its own, and the 404 below depends
    // on that.
    const QByteArray slot = "auth-" + QByteArray(QTest::currentDataTag()).toHex();
    // An empty list sends no Authorization header at all, which is a different case from the
    // "empty" row, where the header is there without a value.
    const QList<QPair<QByteArray, QByteArray>> headers = sendHeader
        ? QList<QPair<QByteArray, QByteArray>> {{"Authorization", value}}
        : QList<QPair<QByteArray, QByteArray>> {};

    HttpRequest get = getVault(slot, token());
    // Replaces the whole list, so the valid credentials that getVault was given do not go out
    // along with the row's own.
    get.headers = headers;
    const HttpReply fetched = send(get);
    QVERIFY2(fetched.ok, qPrintable(fetched.error));
    // An accepted request gets as far as the lookup and finds the slot empty, hence 404. A refused
    // one must stop at 401 and not tell whether the slot holds anything.
    QCOMPARE(fetched.status, accepted ? 404 : 401);
    if (!accepted) {
        QCOMPARE(fetched.header("WWW-Authenticate"), QByteArray("Bearer"));
    }

    HttpRequest put = putVault(slot, 0, "blob", token());
    put.headers = headers;
    // Replacing the headers dropped the content type as well. It is put back so that the
    // credentials are all that differs between rows.
    put.headers.append(HttpHeader("Content-Type", "application/json"));
    const HttpReply pushed = send(put);
    QVERIFY2(pushed.ok, qPrintable(pushed.error));
    QCOMPARE(pushed.status, accepted ? 200 : 401);

    // A refused request stored nothing.
    const HttpReply after = send(getVault(slot, token()));
    // Asked with the valid token, whatever the row sent, so a PUT that was answered with 401 but
    // stored its blob all the same would show as 200.
    QCOMPARE(after.status, accepted ? 200 : 404);
}

void tst_ServerProtocol::putThenGet()
{
    const QByteArray slot = "7D444840-9DC0-11D1-B245-5FFDCE74FAD2";
    // cleanupTestCase searches the logs for the Base64 form of this very text; change both
    // together.
    const QByteArray first = "SECRET";

    const HttpReply created = send(putVault(slot, 0, first, token()));
    QCOMPARE(created.status, 200);
    // The revision must be a JSON number. Sent as a string it would make toInteger() return 0, and
    // the failure would be harder to read.
    QVERIFY(created.json().value(u"revision").isDouble());
    const qint64 revision1 = created.json().value(u"revision").toInteger();
    // 0 is the base revision for an empty slot, so a stored record must never carry it.
    QVERIFY(revision1 != 0);

    const HttpReply fetched = send(getVault(slot, token()));
    QCOMPARE(fetched.status, 200);
    const QJsonObject record = fetched.json();
    QCOMPARE(record.value(u"revision").toInteger(), revision1);
    QCOMPARE(HttpReply::blobOf(record), first);
    // Whole seconds in UTC only, such as 2000-01-31T08:05:09Z: a fraction or an offset like +00:00
    // does not match.
    static const QRegularExpression rfc3339(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    QVERIFY2(rfc3339.match(record.value(u"updated_at").toString()).hasMatch(),
             qPrintable(record.value(u"updated_at").toString()));
    QCOMPARE(fetched.header("Cache-Control"), QByteArray("no-store"));

    // A stale base revision stores nothing.
    const HttpReply stale = send(putVault(slot, 0, "other", token()));
    QCOMPARE(stale.status, 409);
    QCOMPARE(send(getVault(slot, token())).blob(), first);

    const HttpReply next = send(putVault(slot, revision1, "second", token()));
    QCOMPARE(next.status, 200);
    const qint64 revision2 = next.json().value(u"revision").toInteger();
    QVERIFY(revision2 != revision1);
    const QJsonObject now = send(getVault(slot, token())).json();
    QCOMPARE(now.value(u"revision").toInteger(), revision2);
    QCOMPARE(HttpReply::blobOf(now), QByteArray("second"));

    // Neither an old nor a future revision is current.
    QCOMPARE(send(putVault(slot, revision1, "third", token())).status, 409);
    // A base one ahead of the current revision is refused too, so the server has to test for
    // equality; "not older than" would let this one through.
    QCOMPARE(send(putVault(slot, revision2 + 1, "third", token())).status, 409);
    QCOMPARE(send(getVault(slot, token())).json().value(u"revision").toInteger(), revision2);
}

void tst_ServerProtocol::revisionsNeverRepeat()
{
    const QByteArray slot = "revisions";
    // Starts with 0 in it, so a server handing out 0, the base of an empty slot, fails as a
    // repeat.
    QSet<qint64> seen {0};
    qint64 current = 0;
    for (int i = 0; i < 20; ++i) {
        // Each round first sends a PUT that must be refused, in the first round with base 1000
        // against an empty slot. The accepted PUT after it still names the old revision, so a
        // refusal that moved the revision on would break the next line.
        QCOMPARE(send(putVault(slot, current + 1000, "late", token())).status, 409);
        const HttpReply reply = send(putVault(slot, current, blobFor(slot, i, 32), token()));
        QCOMPARE(reply.status, 200);
        current = reply.json().value(u"revision").toInteger();
        QVERIFY2(!seen.contains(current), "a revision came back");
        seen.insert(current);
    }
}

void tst_ServerProtocol::badBodies_data()
{
    // badBodies replaces BASE by the slot's real revision. The revision is then right wherever it
    // appears, and the row's own defect is the only reason left for a 400: with revision 7,
    // "BASE.5" is sent as 7.5 and "BASE.0" as 7.0.
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("base_revision=1&blob=QUJD");
    QTest::newRow("truncated JSON") << QByteArray("{\"base_revision\":BASE,\"blob\":\"QUJD\"");
    QTest::newRow("trailing garbage") << QByteArray("{\"base_revision\":BASE,\"blob\":\"QUJD\"} x");
    QTest::newRow("array") << QByteArray("[BASE,\"QUJD\"]");
    QTest::newRow("string") << QByteArray("\"QUJD\"");
    QTest::newRow("no base_revision") << QByteArray("{\"blob\":\"QUJD\"}");
    QTest::newRow("base_revision string") << QByteArray("{\"base_revision\":\"BASE\",\"blob\":\"QUJD\"}");
    QTest::newRow("base_revision fraction") << QByteArray("{\"base_revision\":BASE.5,\"blob\":\"QUJD\"}");
    QTest::newRow("base_revision written as real") << QByteArray("{\"base_revision\":BASE.0,\"blob\":\"QUJD\"}");
    // 1e0 equals 1, but the revision has to be written as a plain integer. A parser that turns
    // every number into a double would lose that difference.
    QTest::newRow("base_revision exponent") << QByteArray("{\"base_revision\":1e0,\"blob\":\"QUJD\"}");
    QTest::newRow("base_revision true") << QByteArray("{\"base_revision\":true,\"blob\":\"QUJD\"}");
    QTest::newRow("base_revision null") << QByteArray("{\"base_revision\":null,\"blob\":\"QUJD\"}");
    QTest::newRow("base_revision negative") << QByteArray("{\"base_revision\":-1,\"blob\":\"QUJD\"}");
    // 2^64 - 1, above the largest signed 64-bit integer. A conversion that wraps around would turn
    // it into -1.
    QTest::newRow("base_revision too large")
        << QByteArray("{\"base_revision\":18446744073709551615,\"blob\":\"QUJD\"}");
    // Beyond the range of a double (about 1.8e308), so a parser may report an error or infinity;
    // the answer must be 400 in both cases.
    QTest::newRow("base_revision huge") << QByteArray("{\"base_revision\":1e400,\"blob\":\"QUJD\"}");
    QTest::newRow("no blob") << QByteArray("{\"base_revision\":BASE}");
    QTest::newRow("blob number") << QByteArray("{\"base_revision\":BASE,\"blob\":12}");
    QTest::newRow("blob null") << QByteArray("{\"base_revision\":BASE,\"blob\":null}");
    QTest::newRow("blob array") << QByteArray("{\"base_revision\":BASE,\"blob\":[\"QUJD\"]}");
    // The doubled backslash puts the JSON escape \n into the body. The JSON itself is valid and
    // the line feed appears only in the decoded blob, so it is the Base64 check that has to refuse
    // it. The next two rows work the same way.
    QTest::newRow("blob with line feed") << QByteArray("{\"base_revision\":BASE,\"blob\":\"QUJD\\nQUJD\"}");
    QTest::newRow("blob with CRLF") << QByteArray("{\"base_revision\":BASE,\"blob\":\"QUJD\\r\\nQUJD\"}");
    QTest::newRow("blob ending in line feed") << QByteArray("{\"base_revision\":BASE,\"blob\":\"QUJD\\n\"}");
    QTest::newRow("blob with blank") << QByteArray("{\"base_revision\":BASE,\"blob\":\"QUJD QUJD\"}");
    QTest::newRow("blob without padding") << QByteArray("{\"base_revision\":BASE,\"blob\":\"QUI\"}");
    QTest::newRow("blob bad length") << QByteArray("{\"base_revision\":BASE,\"blob\":\"QUJDQ\"}");
    QTest::newRow("blob padding inside") << QByteArray("{\"base_revision\":BASE,\"blob\":\"QQ==QUJD\"}");
    QTest::newRow("blob three pads") << QByteArray("{\"base_revision\":BASE,\"blob\":\"Q===\"}");
    // "QR==" and "QQ==" both decode to the single byte "A" in a lenient decoder. R is 17, or
    // 010001: its upper two bits finish the byte and the lower four, 0001, are left over. They
    // must be zero, so that each blob has just one spelling.
    QTest::newRow("blob stray bits") << QByteArray("{\"base_revision\":BASE,\"blob\":\"QR==\"}");
    // These characters stand for "+/+/" in the URL variant of Base64, which is not accepted.
    QTest::newRow("blob URL alphabet") << QByteArray("{\"base_revision\":BASE,\"blob\":\"-_-_\"}");
    QTest::newRow("blob bad character") << QByteArray("{\"base_revision\":BASE,\"blob\":\"QU*D\"}");
    // Valid UTF-8 for "é" inside the blob. The "D" after it is written as \x44 because a hex
    // escape takes in every hex digit that follows, and "\xa9D" would be read as one escape.
    QTest::newRow("blob non-ASCII") << QByteArray("{\"base_revision\":BASE,\"blob\":\"QU\xc3\xa9\x44\"}");
    // The byte 0xff cannot occur in UTF-8, so the body is not valid JSON text even before the blob
    // is looked at.
    QTest::newRow("invalid UTF-8") << QByteArray("{\"base_revision\":BASE,\"blob\":\"QU\xff\x44\"}");
}

void tst_ServerProtocol::badBodies()
{
    QFETCH(QByteArray, body);

    // The hash turns row names with blanks and other signs into 32 hex digits, which are valid in
    // a slot name and well under its 128 characters.
    const QByteArray slot = "bad-" + QCryptographicHash::hash(QTest::currentDataTag(), QCryptographicHash::Md5).toHex();
    const qint64 base = store(slot, "kept");
    QVERIFY(base > 0);

    // putVault supplies the method, the path and the headers; its body is thrown away for the
    // row's. Rows without BASE pass through the replacement unchanged.
    HttpRequest request = putVault(slot, base, {}, token());
    request.body = QByteArray(body).replace("BASE", QByteArray::number(base));
    const HttpReply reply = send(request);
    QVERIFY2(reply.ok, qPrintable(reply.error));
    QCOMPARE(reply.status, 400);
    QVERIFY(reply.json().contains(u"error"));

    const QJsonObject after = send(getVault(slot, token())).json();
    // The base was current, so a body that was half accepted would have changed the revision or
    // the blob.
    QCOMPARE(after.value(u"revision").toInteger(), base);
    QCOMPARE(HttpReply::blobOf(after), QByteArray("kept"));
}

void tst_ServerProtocol::escapedSolidusIsAccepted()
{
    // 0xff 0xff 0xff is "////" in Base64; a general JSON serializer may write each "/" as "\/".
    const QByteArray slot = "solidus";
    HttpRequest request = putVault(slot, 0, {}, token());
    request.body = R"({"blob":"\/\/\/\/AA\u003d\u003d","base_revision":0,"extra":{"ignored":[1,2]}})";
    const HttpReply reply = send(request);
    QCOMPARE(reply.status, 200);

    const QJsonObject record = send(getVault(slot, token())).json();
    QCOMPARE(record.value(u"blob").toString(), QStringLiteral("////AA=="));
    // The length is given because the last byte is zero; without it the expected value would end
    // after three bytes.
    QCOMPARE(HttpReply::blobOf(record), QByteArray("\xff\xff\xff\x00", 4));
}

void tst_ServerProtocol::slotNames_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<bool>("valid");

    QTest::newRow("uuid") << QByteArray("0F8FAD5B-D9CB-469F-A165-70867728950E") << true;
    QTest::newRow("one letter") << QByteArray("a") << true;
    QTest::newRow("all kinds") << QByteArray("Az09-_.") << true;
    // Only the whole names "." and ".." are refused. This row and the next make sure that a check
    // for them does not also catch longer names with dots.
    QTest::newRow("three dots") << QByteArray("...") << true;
    QTest::newRow("dot first") << QByteArray(".hidden") << true;
    QTest::newRow("128 characters") << QByteArray(128, 'x') << true;
    // One above the longest valid name; the row before sits exactly at the limit.
    QTest::newRow("129 characters") << QByteArray(129, 'y') << false;
    QTest::newRow("600 characters") << QByteArray(600, 'z') << false;
    QTest::newRow("empty") << QByteArray() << false;
    // Percent-encoded so that the dots are not taken for relative path segments on the way. The
    // server must judge the name after decoding; "a%2Fb" below tests the same with a slash.
    QTest::newRow("dot") << QByteArray("%2E") << false;
    QTest::newRow("dot dot") << QByteArray("%2E%2E") << false;
    QTest::newRow("encoded slash") << QByteArray("a%2Fb") << false;
    QTest::newRow("slash") << QByteArray("a/b") << false;
    QTest::newRow("trailing slash") << QByteArray("abc/") << false;
    QTest::newRow("blank") << QByteArray("a%20b") << false;
    QTest::newRow("plus") << QByteArray("a+b") << false;
    QTest::newRow("colon") << QByteArray("a:b") << false;
    QTest::newRow("non-ASCII") << QByteArray("%C3%A9t%C3%A9") << false;
    QTest::newRow("NUL") << QByteArray("a%00b") << false;
}

void tst_ServerProtocol::slotNames()
{
    QFETCH(QByteArray, slot);
    QFETCH(bool, valid);

    const HttpReply fetched = send(getVault(slot, token()));
    QVERIFY2(fetched.ok, qPrintable(fetched.error));
    // A valid name answers 404 because no other test stores under it. A bad one answers 400 even
    // for a read, and so differs from an unknown path, which is 404 in unknownPaths.
    QCOMPARE(fetched.status, valid ? 404 : 400);

    const HttpReply pushed = send(putVault(slot, 0, "data", token()));
    QVERIFY2(pushed.ok, qPrintable(pushed.error));
    QCOMPARE(pushed.status, valid ? 200 : 400);
    if (valid) {
        QCOMPARE(send(getVault(slot, token())).status, 200);
    }
}

void tst_ServerProtocol::unknownPaths_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");

    for (const QByteArray method : {"GET", "PUT"}) {
        QTest::addRow("%s root", method.constData()) << method << QByteArray("/");
        // Without a slash and a name after it this is no slot path at all, hence 404, while the
        // empty name in slotNames gets 400.
        QTest::addRow("%s vaults", method.constData()) << method << QByteArray("/v1/vaults");
        QTest::addRow("%s vault", method.constData()) << method << QByteArray("/v1/vault/abc");
        QTest::addRow("%s v2", method.constData()) << method << QByteArray("/v2/vaults/abc");
        QTest::addRow("%s health child", method.constData()) << method << QByteArray("/health/x");
        QTest::addRow("%s HEALTH", method.constData()) << method << QByteArray("/HEALTH");
        QTest::addRow("%s long", method.constData()) << method << "/" + QByteArray(1000, 'p');
    }
}

void tst_ServerProtocol::unknownPaths()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);

    // Starts from a PUT that would succeed on a real slot path, with a valid token and body, so
    // that only the path can be the cause of the 404.
    HttpRequest request = putVault("x", 0, "data", token());
    request.method = method;
    request.path = path;
    if (method != "PUT") {
        request.body.clear();
    }
    const HttpReply reply = send(request);
    QVERIFY2(reply.ok, qPrintable(reply.error));
    QCOMPARE(reply.status, 404);
}

void tst_ServerProtocol::otherMethods_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("allow");

    for (const QByteArray method : {"POST", "DELETE", "PATCH", "OPTIONS", "HEAD", "TRACE"}) {
        // Methods that normally carry no body are sent without one; the others get a small JSON
        // object.
        const QByteArray body = method == "HEAD" || method == "TRACE" || method == "OPTIONS" ? QByteArray() : "{}";
        QTest::addRow("%s health", method.constData()) << method << QByteArray("/health") << body << QByteArray("GET");
        QTest::addRow("%s vault", method.constData())
            << method << QByteArray("/v1/vaults/methods") << body << QByteArray("GET, PUT");
        // The name in this path would be a 400 for GET or PUT. Expecting 405 fixes the order: the
        // method is judged before the slot name.
        QTest::addRow("%s bad slot", method.constData())
            << method << QByteArray("/v1/vaults/%2E%2E") << body << QByteArray("GET, PUT");
    }
    QTest::newRow("PUT health") << QByteArray("PUT") << QByteArray("/health") << QByteArray("{}") << QByteArray("GET");
}

void tst_ServerProtocol::otherMethods()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, allow);

    // The slot exists, so a DELETE that went through would show.
    QVERIFY(store("methods", "still here") > 0);

    HttpRequest request;
    request.method = method;
    request.path = path;
    request.body = body;
    request.headers.append(HttpHeader("Authorization", "Bearer " + token()));
    const HttpReply reply = send(request);
    QVERIFY2(reply.ok, qPrintable(reply.error));
    QCOMPARE(reply.status, 405);
    QCOMPARE(reply.header("Allow"), allow);

    // Looked at after every row, the health ones included, since any of these methods might
    // otherwise have removed or replaced the record.
    const QJsonObject record = send(getVault("methods", token())).json();
    QCOMPARE(HttpReply::blobOf(record), QByteArray("still here"));
}

void tst_ServerProtocol::bodyLimit()
{
    const QByteArray slot = "limit";
    // A valid PUT body padded with blanks to exactly `size` bytes.
    const auto padded = [](int size, qint64 base) {
        const QByteArray prefix = "{\"base_revision\":" + QByteArray::number(base) + ",\"blob\":\"QUJD\"";
        // The 1 keeps room for the closing brace. With base 0 the prefix is 32 bytes long, so a
        // size of 65536 takes 65503 blanks and the brace. JSON allows blanks there, so the size
        // alone decides the outcome.
        return prefix + QByteArray(size - prefix.size() - 1, ' ') + "}";
    };

    HttpRequest request = putVault(slot, 0, {}, token());
    request.body = padded(smallLimit + 1, 0);
    HttpReply reply = send(request);
    QVERIFY2(reply.ok, qPrintable(reply.error));
    QCOMPARE(reply.status, 413);

    // Without a Content-Length (chunked) the limit holds as well.
    request.chunked = true;
    reply = send(request);
    QVERIFY2(reply.ok, qPrintable(reply.error));
    QCOMPARE(reply.status, 413);
    // Neither of the two refused bodies was stored, although both were valid JSON apart from their
    // size.
    QCOMPARE(send(getVault(slot, token())).status, 404);

    // Exactly at the limit is fine, both ways.
    request.body = padded(smallLimit, 0);
    // The request is still chunked here, so the exact limit is first tried without a
    // Content-Length and then, further down, with one.
    reply = send(request);
    QCOMPARE(reply.status, 200);
    const qint64 revision = reply.json().value(u"revision").toInteger();

    request.chunked = false;
    // The second PUT has to name the revision the first one returned. More digits in it mean fewer
    // blanks, so the total stays at the limit.
    request.body = padded(smallLimit, revision);
    QCOMPARE(request.body.size(), smallLimit);
    QCOMPARE(send(request).status, 200);
}

void tst_ServerProtocol::defaultBodyLimitIs64MiB()
{
    // A separate server without any settings, because the shared one has its limit lowered to 64
    // KiB.
    ServerHome home;
    QVERIFY(home.isValid());
    ServerProcess server(home.path());
    QVERIFY2(server.start(), server.standardError().constData());

    constexpr int limit = 64 * 1024 * 1024;
    // One byte over the limit is refused; exactly at the limit the body is read and judged (here: not
    // JSON, so 400).
    HttpRequest request = putVault("large", 0, {}, home.token());
    request.body = QByteArray(limit + 1, 'x');
    HttpReply reply = exchange(server.port(), request, home.certificate(), 120000);
    QVERIFY2(reply.ok, qPrintable(reply.error));
    QCOMPARE(reply.status, 413);
    // Takes off the one byte too many. The status then changes from 413 to 400, which shows that
    // the body was now read to its end.
    request.body.chop(1);
    reply = exchange(server.port(), request, home.certificate(), 120000);
    QVERIFY2(reply.ok, qPrintable(reply.error));
    QCOMPARE(reply.status, 400);

    // A large blob goes through whole.
    const QByteArray blob = blobFor("large", 1, 8 * 1024 * 1024);
    // Base 0 still fits, since the two refused requests stored nothing. The blob's 8 MiB grow to
    // about 10.7 MiB in Base64, well inside the limit.
    reply = exchange(server.port(), putVault("large", 0, blob, home.token()), home.certificate(), 120000);
    QCOMPARE(reply.status, 200);
    reply = exchange(server.port(), getVault("large", home.token()), home.certificate(), 120000);
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.blob() == blob);
    QVERIFY(server.stop());
}

void tst_ServerProtocol::handlerFailureAnswers500AndServerGoesOn()
{
    const QByteArray slot = "locked";
    const qint64 base = store(slot, "before");
    QVERIFY(base > 0);

    // Another process holding the write lock makes the store fail once its busy time-out (200 ms) ends.
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(qPrintable(m_home->file(u"vaults.sqlite3"_s)), &db), SQLITE_OK);
    // BEGIN EXCLUSIVE takes the lock at once, where a plain BEGIN would wait for the first write.
    // The busy time-out is for this connection: it waits up to 10 s should the server hold the
    // lock at that moment.
    QCOMPARE(sqlite3_exec(db, "PRAGMA busy_timeout=10000; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    const HttpReply failed = send(putVault(slot, base, "during", token()));
    QVERIFY2(failed.ok, qPrintable(failed.error));
    QCOMPARE(failed.status, 500);
    // The client gets a fixed text; the database's own message must not appear in the answer.
    QCOMPARE(failed.json().value(u"error").toString(), QStringLiteral("internal server error"));
    // Readers are not blocked by a writer in WAL mode.
    QCOMPARE(send(getVault(slot, token())).status, 200);

    // Has to come before the PUT below, which would otherwise run into the same lock and fail as
    // well.
    QCOMPARE(sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    QVERIFY(m_server->isRunning());
    // Uses the old base again: it is still current only if the failed store left the record
    // untouched.
    const HttpReply after = send(putVault(slot, base, "after", token()));
    QCOMPARE(after.status, 200);
    const QJsonObject record = send(getVault(slot, token())).json();
    QCOMPARE(HttpReply::blobOf(record), QByteArray("after"));
}

void tst_ServerProtocol::slowClientsAreCutOff_data()
{
    QTest::addColumn<QByteArray>("stage");
    QTest::newRow("silent TCP") << QByteArray("tcp");
    QTest::newRow("half a TLS handshake") << QByteArray("hello");
    QTest::newRow("half a request head") << QByteArray("head");
    QTest::newRow("half a body") << QByteArray("body");
}

void tst_ServerProtocol::slowClientsAreCutOff()
{
    QFETCH(QByteArray, stage);

    bool closed = false;
    QByteArray answer;
    // These two stages end before TLS is up, so they need a bare socket. The other two need a
    // finished handshake and use QSslSocket.
    if (stage == "tcp" || stage == "hello") {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_server->port());
        QVERIFY(socket.waitForConnected(10000));
        if (stage == "hello") {
            // The first bytes of a TLS record header: the handshake never completes.
            socket.write(QByteArray::fromHex("160301"));
            socket.waitForBytesWritten(1000);
        }
        answer = readUntilClosed(socket);
        closed = socket.state() != QAbstractSocket::ConnectedState;
    } else {
        QSslSocket socket;
        QVERIFY2(connectEncrypted(socket, m_server->port(), m_home->certificate()), qPrintable(socket.errorString()));
        if (stage == "head") {
            // The blank line that ends a request head is missing, so the server keeps waiting for
            // more headers.
            socket.write("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        } else {
            // Announces 1000 bytes of body and sends 19 of them.
            socket.write("PUT /v1/vaults/slow HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token()
                         + "\r\nContent-Length: 1000\r\n\r\n{\"base_revision\":0,");
        }
        socket.waitForBytesWritten(1000);
        answer = readUntilClosed(socket);
        closed = socket.state() != QAbstractSocket::ConnectedState;
    }
    // Cut off by the server (its read time-out is 2 s here), long before the 30 s this side waits.
    QVERIFY(closed);
    QVERIFY(!answer.contains(" 200 "));
    // The "body" stage addressed this slot, and its unfinished PUT must not have stored anything.
    QCOMPARE(send(getVault("slow", token())).status, 404);
    QCOMPARE(send(HttpRequest {}).status, 200);
}

void tst_ServerProtocol::clientsThatStopReadingAreCutOff()
{
    // A server of its own, for a write time-out shorter than the 5 s of the shared one.
    ServerHome home(QJsonObject {{u"write_timeout_seconds"_s, 2}});
    QVERIFY(home.isValid());
    ServerProcess server(home.path());
    QVERIFY2(server.start(), server.standardError().constData());
    // Far larger than the socket buffers of both sides (the client's is kept small below), so the
    // server's writes block.
    const QByteArray blob = blobFor("stalled", 1, 8 * 1024 * 1024);
    QCOMPARE(exchange(server.port(), putVault("stalled", 0, blob, home.token()), home.certificate(), 120000).status,
             200);

    QSslSocket socket;
    QVERIFY2(connectEncrypted(socket, server.port(), home.certificate()), qPrintable(socket.errorString()));
    // Set after connecting because the option needs an existing system socket to act on.
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
    socket.write("GET /v1/vaults/stalled HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + home.token()
                 + "\r\nConnection: close\r\n\r\n");
    QVERIFY(socket.waitForBytesWritten(10000));
    // Not reading (no event processing at all, since that would read this socket too) for well over the
    // 2 s write time-out.
    QTest::qSleep(10000);

    // Collects what was already under way when the server gave up. The wait was far longer than
    // the time-out, so the connection should end soon after reading starts.
    const QByteArray received = readUntilClosed(socket);
    QVERIFY2(socket.state() != QAbstractSocket::ConnectedState, "the server kept writing to a stalled client");
    QVERIFY(received.startsWith("HTTP/1.1 200 "));
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    QVERIFY(headEnd > 0);
    const QRegularExpressionMatch length
        = QRegularExpression(u"(?i)content-length: *(\\d+)"_s).match(QString::fromLatin1(received.left(headEnd)));
    QVERIFY(length.hasMatch());
    // The 4 is the blank line between head and body. With the head ending at 200 and 5000 bytes
    // received, 4796 belong to the body, and that must be less than the announced length.
    QVERIFY2(received.size() - headEnd - 4 < length.captured(1).toLongLong(),
             "the whole answer arrived although the client stopped reading");
    QCOMPARE(exchange(server.port(), HttpRequest {}, home.certificate()).status, 200);
    QVERIFY(server.stop());
}

void tst_ServerProtocol::slowReadersGetTheWholeAnswer()
{
    // A long answer to a client that reads slowly but steadily goes out in many partial writes, each resumed
    // where the last one stopped; the 2 s write time-out applies to each step of progress, not to the
    // whole answer, which takes several seconds here.
    ServerHome home(QJsonObject {{u"write_timeout_seconds"_s, 2}});
    QVERIFY(home.isValid());
    ServerProcess server(home.path());
    QVERIFY2(server.start(), server.standardError().constData());
    const QByteArray blob = blobFor("steady", 1, 4 * 1024 * 1024);
    QCOMPARE(exchange(server.port(), putVault("steady", 0, blob, home.token()), home.certificate(), 120000).status,
             200);

    constexpr qint64 chunk = 32 * 1024;
    QSslSocket socket;
    // Qt reads no further ahead than this, so the server meets a full socket again and again.
    socket.setReadBufferSize(chunk);
    QVERIFY2(connectEncrypted(socket, server.port(), home.certificate()), qPrintable(socket.errorString()));
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, chunk);
    socket.write("GET /v1/vaults/steady HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + home.token()
                 + "\r\nConnection: close\r\n\r\n");
    QVERIFY(socket.waitForBytesWritten(10000));
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    // The 120 s only stop a test that hangs; normally the loop ends when the server closes the
    // connection, as the request asked.
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 120000) {
        socket.waitForReadyRead(100);
        // At most 32 KiB a pass, then a pause of 25 ms. The blob's 4 MiB are about 5.6 million
        // characters in Base64, so at least 171 passes and over 4 s are needed: more than twice
        // the write time-out.
        received += socket.read(chunk);
        QTest::qSleep(25);
    }
    received += socket.readAll();

    QVERIFY2(received.startsWith("HTTP/1.1 200 "), received.left(200).constData());
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    QVERIFY(headEnd > 0);
    // A partial write resumed at the wrong place would lose or repeat bytes, which shows here as
    // broken JSON or, in the next line, as a different blob.
    const QJsonObject record = QJsonDocument::fromJson(received.mid(headEnd + 4)).object();
    QCOMPARE(HttpReply::blobOf(record), blob);
    QVERIFY(server.stop());
}

void tst_ServerProtocol::clientWaitingForContinueGetsIt()
{
    QSslSocket socket;
    QVERIFY2(connectEncrypted(socket, m_server->port(), m_home->certificate()), qPrintable(socket.errorString()));
    const QByteArray body = R"({"base_revision":0,"blob":"Y29udGludWVk"})";
    // Only the head goes out. The body is held back until the server has said 100, as a client
    // that sends Expect: 100-continue does.
    socket.write("PUT /v1/vaults/continued HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token()
                 + "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
    // The interim answer must come without the body, well before the server's 2 s read time-out.
    QByteArray interim;
    QElapsedTimer timer;
    timer.start();
    while (!interim.contains("\r\n\r\n") && timer.elapsed() < 10000
           && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(100);
        interim += socket.readAll();
    }
    QVERIFY2(interim.startsWith("HTTP/1.1 100 "), interim.constData());
    socket.write(body);
    // The interim answer is put back in front, so that the check below can find the final status
    // line directly after the blank line that ends the interim one.
    const QByteArray answer = interim + readUntilClosed(socket);
    QVERIFY2(answer.contains("\r\n\r\nHTTP/1.1 200 "), answer.constData());
    QCOMPARE(send(getVault("continued", token())).blob(), QByteArray("continued"));
}

void tst_ServerProtocol::plainHttpGetsNoClearTextAnswer()
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_server->port());
    QVERIFY(socket.waitForConnected(10000));
    socket.write("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QVERIFY(socket.waitForBytesWritten(10000));
    const QByteArray received = readUntilClosed(socket);
    QVERIFY2(socket.state() != QAbstractSocket::ConnectedState, "the server kept a plain connection open");
    // Bytes as such are allowed, since a TLS server may reply with an alert; what must not come
    // back is readable HTTP or any part of the health answer.
    QVERIFY2(!received.contains("HTTP/"), received.constData());
    QVERIFY(!received.contains("ok"));
    QVERIFY(!received.contains("{"));
    QCOMPARE(send(HttpRequest {}).status, 200);
}

void tst_ServerProtocol::answersAreNotCompressed()
{
    const QByteArray slot = "compressible";
    // A run of one letter compresses very well, so a server able to compress would have every
    // reason to. Its 30000 bytes become 40000 in Base64 and stay under the shared server's 64 KiB
    // limit.
    QVERIFY(store(slot, QByteArray(30000, 'a')) > 0);
    HttpRequest request = getVault(slot, token());
    request.headers.append(HttpHeader("Accept-Encoding", "gzip, deflate, br"));
    const HttpReply reply = send(request);
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.header("Content-Encoding").isEmpty());
    QCOMPARE(reply.blob(), QByteArray(30000, 'a'));
}

void tst_ServerProtocol::keyExchangeGroups_data()
{
    QTest::addColumn<QString>("clientGroups"); // in the client's order: its key share is for the first
    QTest::addColumn<QString>("keyExchange"); // as openssl s_client names the server's temporary key

    QTest::newRow("X25519 first") << u"X25519:P-256:P-384"_s << u"X25519"_s;
    // Asked for another share (one more round trip) instead of paying for P-384.
    QTest::newRow("P-384 first, X25519 too") << u"P-384:P-521:P-256:X25519"_s << u"X25519"_s;
    // prime256v1 and, in the last row, secp384r1 are the names OpenSSL prints for P-256 and P-384.
    QTest::newRow("P-384 first, P-256 too") << u"P-384:P-256"_s << u"prime256v1"_s;
    // A client that can do nothing cheaper still connects.
    QTest::newRow("P-384 only") << u"P-384"_s << u"secp384r1"_s;
}

void tst_ServerProtocol::keyExchangeGroups()
{
    QFETCH(QString, clientGroups);
    QFETCH(QString, keyExchange);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString caFile = folder.filePath(u"ca.pem"_s);
    QFile ca(caFile);
    QVERIFY(ca.open(QIODevice::WriteOnly));
    ca.write(m_home->certificate().toPem());
    // Closed before openssl starts, so that the whole certificate is on disk when it is read.
    ca.close();
    // No standard input: s_client ends right after the handshake.
    const QString command = u"openssl s_client -connect 127.0.0.1:%1 -tls1_3 -brief -verify_return_error "
                            "-CAfile '%2' -groups %3 </dev/null 2>&1"_s.arg(m_server->port())
                                .arg(caFile, clientGroups);
    QByteArray output;
    // A shell is needed for the redirections in the command; they also bring the error stream into
    // the output that is searched below. The test needs openssl on the search path.
    QVERIFY2(runProgram(u"sh"_s, {u"-c"_s, command}, &output), output.constData());
    const QRegularExpressionMatch key
        = QRegularExpression(u"Server Temp Key: ([^\\n]*)"_s).match(QString::fromLatin1(output));
    QVERIFY2(key.hasMatch(), output.constData());
    // Looks for the name within the line, because openssl prints further details, such as the
    // key's size, next to it.
    QVERIFY2(key.captured(1).contains(keyExchange), output.constData());
}

// Supplies main() with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_ServerProtocol)
#include "tst_ServerProtocol.moc"
