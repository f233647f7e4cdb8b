// The server's reading of the wire format, checked directly on its source: slot names, strict Base64, the
// PUT body (whose fast path must agree with a plain JSON document parse on every body, valid or not) and
// the token check.

#include "Server/SyncProtocol.h"
#include "Server/TokenVerifier.h"

#include <QtTest>

#include <nlohmann/json.hpp>

#include <random>

using SyncProtocol::BodyError;

namespace {

// What a straightforward reading of the body gives: the document, then the two members.
std::optional<std::pair<std::int64_t, std::string>> reference(const std::string &body)
{
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    const auto base = json.find("base_revision");
    const auto blob = json.find("blob");
    if (base == json.end() || !base->is_number_integer() || blob == json.end() || !blob->is_string()) {
        return std::nullopt;
    }
    std::int64_t baseValue = 0;
    if (base->is_number_unsigned()) {
        if (base->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        baseValue = static_cast<std::int64_t>(base->get<std::uint64_t>());
    } else {
        baseValue = base->get<std::int64_t>();
        if (baseValue < 0) {
            return std::nullopt;
        }
    }
    const std::string text = blob->get<std::string>();
    if (!SyncProtocol::isStrictBase64(text)) {
        return std::nullopt;
    }
    return std::pair {baseValue, text};
}

std::string base64(const QByteArray &bytes)
{
    return bytes.toBase64().toStdString();
}

// Writes `text` as a JSON string, escaping some characters that need no escape, as other serializers do.
std::string jsonString(const std::string &text, std::mt19937 &random, int escapePercent)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '/' && static_cast<int>(random() % 100) < escapePercent) {
            out += "\\/";
        } else if (static_cast<int>(random() % 100) < escapePercent / 4) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, random() % 2 ? "\\u%04x" : "\\u%04X",
                          static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escaped;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string whitespace(std::mt19937 &random)
{
    static const char *choices[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    return choices[random() % 7];
}

// A PUT body with the members in random order, random blanks, escapes and extra members.
std::string randomBody(std::mt19937 &random)
{
    QByteArray bytes(static_cast<int>(random() % 200), Qt::Uninitialized);
    for (auto &b : bytes) {
        b = static_cast<char>(random());
    }
    std::vector<std::string> members;
    members.push_back("\"base_revision\"" + whitespace(random) + ":" + whitespace(random)
                      + std::to_string(random() % 1000));
    members.push_back("\"blob\"" + whitespace(random) + ":" + whitespace(random)
                      + jsonString(base64(bytes), random, static_cast<int>(random() % 3) * 40));
    static const std::vector<std::string> extras = {
        R"("extra":{"blob":5,"base_revision":"x","list":["blob",{"a":"\"}"}]})",
        R"("note":"a \"quoted\" blob: {[,]} \\")",
        R"("\u0062lob_not":"QUJD")",
        R"("empty":{})",
        R"("arr":[1,2.5,true,false,null,"s"])",
        R"("deep":[[[[{"blob":"////"}]]]])",
    };
    const int extraCount = static_cast<int>(random() % 3);
    for (int i = 0; i < extraCount; ++i) {
        members.push_back(extras[random() % extras.size()]);
    }
    std::shuffle(members.begin(), members.end(), random);
    std::string body = whitespace(random) + "{" + whitespace(random);
    for (std::size_t i = 0; i < members.size(); ++i) {
        body += (i > 0 ? "," + whitespace(random) : std::string()) + members[i] + whitespace(random);
    }
    return body + "}" + whitespace(random);
}

// One random edit: a byte replaced, removed, inserted or duplicated.
std::string mutate(std::string body, std::mt19937 &random)
{
    static const std::string interesting = "{}[]\",:\\/ \n0aA=+-.eEu\x01\xff";
    if (body.empty()) {
        return body;
    }
    const std::size_t at = random() % body.size();
    switch (random() % 4) {
    case 0:
        body[at] = interesting[random() % interesting.size()];
        break;
    case 1:
        body.erase(at, 1);
        break;
    case 2:
        body.insert(at, 1, interesting[random() % interesting.size()]);
        break;
    default:
        body.insert(at, body.substr(at, random() % 16));
        break;
    }
    return body;
}

} // namespace

class tst_SyncProtocol : public QObject
{
    Q_OBJECT

private slots:
    void slotNames_data();
    void slotNames();
    void strictBase64_data();
    void strictBase64();
    void base64OfEveryLength();
    void putBodies_data();
    void putBodies();
    void fastPathAgreesWithDocumentParse();
    void largeBlobKeepsItsBytes();
    void tokenVerifier();
};

void tst_SyncProtocol::slotNames_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<bool>("valid");
    QTest::newRow("uuid") << QByteArray("00000000-0000-0000-0000-000000000000") << true;
    QTest::newRow("mixed") << QByteArray("a-Z_0.9") << true;
    QTest::newRow("three dots") << QByteArray("...") << true;
    QTest::newRow("128") << QByteArray(128, 'k') << true;
    QTest::newRow("129") << QByteArray(129, 'k') << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("dot") << QByteArray(".") << false;
    QTest::newRow("dot dot") << QByteArray("..") << false;
    QTest::newRow("slash") << QByteArray("a/b") << false;
    QTest::newRow("backslash") << QByteArray("a\\b") << false;
    QTest::newRow("blank") << QByteArray("a b") << false;
    QTest::newRow("tilde") << QByteArray("a~b") << false;
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << false;
    QTest::newRow("UTF-8") << QByteArray("\xc3\xa9") << false;
}

void tst_SyncProtocol::slotNames()
{
    QFETCH(QByteArray, slot);
    QFETCH(bool, valid);
    QCOMPARE(SyncProtocol::isValidSlot(std::string_view(slot.constData(), slot.size())), valid);
}

void tst_SyncProtocol::strictBase64_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("four") << QByteArray("QUJD") << true;
    QTest::newRow("one pad") << QByteArray("QUI=") << true;
    QTest::newRow("two pads") << QByteArray("QQ==") << true;
    QTest::newRow("plus slash") << QByteArray("+/+/") << true;
    QTest::newRow("missing pad") << QByteArray("QQ=") << false;
    QTest::newRow("no pads") << QByteArray("QQ") << false;
    QTest::newRow("three pads") << QByteArray("Q===") << false;
    QTest::newRow("four pads") << QByteArray("====") << false;
    QTest::newRow("pad inside") << QByteArray("QQ==QUJD") << false;
    QTest::newRow("stray bits two pads") << QByteArray("QR==") << false;
    QTest::newRow("stray bits one pad") << QByteArray("QUJ=") << false;
    QTest::newRow("line feed") << QByteArray("QUJD\nQUJD") << false;
    QTest::newRow("trailing line feed") << QByteArray("QUJD\n") << false;
    QTest::newRow("CR") << QByteArray("QUJD\rQUJD") << false;
    QTest::newRow("blank") << QByteArray("QU JD") << false;
    QTest::newRow("URL alphabet") << QByteArray("-_-_") << false;
    QTest::newRow("NUL") << QByteArray("QU\0D", 4) << false;
    QTest::newRow("high byte") << QByteArray("QU\xc3\x44") << false;
}

void tst_SyncProtocol::strictBase64()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QCOMPARE(SyncProtocol::isStrictBase64(std::string_view(text.constData(), text.size())), valid);
}

void tst_SyncProtocol::base64OfEveryLength()
{
    std::mt19937 random(7);
    for (int length = 0; length < 200; ++length) {
        QByteArray bytes(length, Qt::Uninitialized);
        for (auto &b : bytes) {
            b = static_cast<char>(random());
        }
        const QByteArray text = bytes.toBase64();
        QVERIFY(SyncProtocol::isStrictBase64(text.toStdString()));
        if (length % 3 != 0) {
            QVERIFY(!SyncProtocol::isStrictBase64(bytes.toBase64(QByteArray::OmitTrailingEquals).toStdString()));
        }
        QVERIFY(!SyncProtocol::isStrictBase64(bytes.toBase64(QByteArray::Base64UrlEncoding).toStdString())
                || (!text.contains('+') && !text.contains('/')));
    }
}

void tst_SyncProtocol::putBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("error"); // -1: accepted
    QTest::addColumn<qint64>("base");
    QTest::addColumn<QByteArray>("blob");

    const int ok = -1;
    const int json = static_cast<int>(BodyError::malformedJson);
    const int object = static_cast<int>(BodyError::notAnObject);
    const int base = static_cast<int>(BodyError::badBaseRevision);
    const int blob = static_cast<int>(BodyError::badBlob);

    QTest::newRow("plain") << QByteArray(R"({"base_revision":3,"blob":"QUJD"})") << ok << 3LL << QByteArray("QUJD");
    QTest::newRow("order") << QByteArray(R"({"blob":"QUJD","base_revision":0})") << ok << 0LL << QByteArray("QUJD");
    QTest::newRow("blanks") << QByteArray(" \n{ \"blob\" :\t\"QUJD\" , \"base_revision\" : 9 }\r\n") << ok << 9LL
                            << QByteArray("QUJD");
    QTest::newRow("escaped solidus") << QByteArray(R"({"base_revision":1,"blob":"\/\/\/\/"})") << ok << 1LL
                                     << QByteArray("////");
    QTest::newRow("unicode escape") << QByteArray(R"({"base_revision":1,"blob":"\u0051UJD"})") << ok << 1LL
                                    << QByteArray("QUJD");
    QTest::newRow("escaped key") << QByteArray(R"({"base_revision":1,"\u0062lob":"QUJD"})") << ok << 1LL
                                 << QByteArray("QUJD");
    QTest::newRow("extra members") << QByteArray(R"({"v":[{"blob":1}],"base_revision":2,"blob":"QUJD","x":null})") << ok
                                   << 2LL << QByteArray("QUJD");
    QTest::newRow("duplicate blob, last wins")
        << QByteArray(R"({"base_revision":2,"blob":"AAAA","blob":"QUJD"})") << ok << 2LL << QByteArray("QUJD");
    QTest::newRow("duplicate blob, last bad")
        << QByteArray(R"({"base_revision":2,"blob":"AAAA","blob":7})") << blob << 0LL << QByteArray();
    QTest::newRow("empty blob") << QByteArray(R"({"base_revision":0,"blob":""})") << ok << 0LL << QByteArray();
    QTest::newRow("big base") << QByteArray(R"({"base_revision":9223372036854775807,"blob":"QUJD"})") << ok
                              << std::numeric_limits<qint64>::max() << QByteArray("QUJD");

    QTest::newRow("empty body") << QByteArray() << json << 0LL << QByteArray();
    QTest::newRow("trailing comma") << QByteArray(R"({"base_revision":3,"blob":"QUJD",})") << json << 0LL
                                    << QByteArray();
    QTest::newRow("trailing text") << QByteArray(R"({"base_revision":3,"blob":"QUJD"}x)") << json << 0LL
                                   << QByteArray();
    QTest::newRow("single quotes") << QByteArray(R"({'base_revision':3,'blob':'QUJD'})") << json << 0LL << QByteArray();
    QTest::newRow("raw line feed in blob")
        << QByteArray("{\"base_revision\":3,\"blob\":\"QU\nJD\"}") << blob << 0LL << QByteArray();
    QTest::newRow("bad escape in blob") << QByteArray(R"({"base_revision":3,"blob":"QU\JD"})") << blob << 0LL
                                        << QByteArray();
    QTest::newRow("array") << QByteArray(R"([3,"QUJD"])") << object << 0LL << QByteArray();
    QTest::newRow("number") << QByteArray("3") << object << 0LL << QByteArray();
    QTest::newRow("base float") << QByteArray(R"({"base_revision":3.0,"blob":"QUJD"})") << base << 0LL << QByteArray();
    QTest::newRow("base negative") << QByteArray(R"({"base_revision":-3,"blob":"QUJD"})") << base << 0LL
                                   << QByteArray();
    QTest::newRow("base over int64") << QByteArray(R"({"base_revision":9223372036854775808,"blob":"QUJD"})") << base
                                     << 0LL << QByteArray();
    QTest::newRow("base object") << QByteArray(R"({"base_revision":{},"blob":"QUJD"})") << base << 0LL << QByteArray();
    QTest::newRow("no base") << QByteArray(R"({"blob":"QUJD"})") << base << 0LL << QByteArray();
    QTest::newRow("blob object") << QByteArray(R"({"base_revision":1,"blob":{"a":"QUJD"}})") << blob << 0LL
                                 << QByteArray();
    QTest::newRow("blob escaped line feed")
        << QByteArray(R"({"base_revision":1,"blob":"QUJD\nQUJD"})") << blob << 0LL << QByteArray();
    QTest::newRow("no blob") << QByteArray(R"({"base_revision":1})") << blob << 0LL << QByteArray();
}

void tst_SyncProtocol::putBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, error);
    QFETCH(qint64, base);
    QFETCH(QByteArray, blob);

    const auto result = SyncProtocol::parsePutBody(body.toStdString());
    if (error >= 0) {
        QVERIFY(!result);
        QCOMPARE(static_cast<int>(result.error()), error);
        return;
    }
    QVERIFY2(result, result ? "" : SyncProtocol::describe(result.error()));
    QCOMPARE(result->baseRevision, base);
    QCOMPARE(QByteArray(result->blob().data(), static_cast<qsizetype>(result->blob().size())), blob);
}

void tst_SyncProtocol::fastPathAgreesWithDocumentParse()
{
    std::mt19937 random(20240501);
    int accepted = 0;
    int refused = 0;
#if defined(__SANITIZE_ADDRESS__)
    constexpr int rounds = 500; // the sanitizer makes the JSON parser about twenty times slower
#else
    constexpr int rounds = 4000;
#endif
    for (int round = 0; round < rounds; ++round) {
        std::string body = randomBody(random);
        for (int edit = 0; edit < 8; ++edit) {
            const auto expected = reference(body);
            const auto actual = SyncProtocol::parsePutBody(body);
            if (expected.has_value() != actual.has_value()) {
                QFAIL(qPrintable(QStringLiteral("disagreement on: ") + QString::fromStdString(body)));
            }
            if (expected) {
                ++accepted;
                QCOMPARE(actual->baseRevision, expected->first);
                QVERIFY(actual->blob() == expected->second);
            } else {
                ++refused;
            }
            body = mutate(body, random);
        }
    }
    // Both kinds were exercised in numbers.
    QVERIFY(accepted > rounds);
    QVERIFY(refused > rounds);
}

void tst_SyncProtocol::largeBlobKeepsItsBytes()
{
    QByteArray bytes(3 * 1024 * 1024, Qt::Uninitialized);
    std::mt19937 random(3);
    for (auto &b : bytes) {
        b = static_cast<char>(random());
    }
    const std::string text = base64(bytes);
    const auto result = SyncProtocol::parsePutBody(R"({"blob":")" + text + R"(","base_revision":41})");
    QVERIFY(result);
    QCOMPARE(result->baseRevision, 41);
    QVERIFY(result->blob() == text);
}

void tst_SyncProtocol::tokenVerifier()
{
    const TokenVerifier verifier("0123456789abcdef0123456789abcdef");
    QVERIFY(verifier.acceptsAuthorization("Bearer 0123456789abcdef0123456789abcdef"));
    QVERIFY(verifier.acceptsAuthorization("BEARER 0123456789abcdef0123456789abcdef"));
    QVERIFY(!verifier.acceptsAuthorization("Bearer 0123456789abcdef0123456789abcdeF"));
    QVERIFY(!verifier.acceptsAuthorization("Bearer 0123456789abcdef0123456789abcde"));
    QVERIFY(!verifier.acceptsAuthorization("Bearer 0123456789abcdef0123456789abcdef "));
    QVERIFY(!verifier.acceptsAuthorization("Bearer  0123456789abcdef0123456789abcdef"));
    QVERIFY(!verifier.acceptsAuthorization("0123456789abcdef0123456789abcdef"));
    QVERIFY(!verifier.acceptsAuthorization(""));
    QVERIFY(!verifier.acceptsAuthorization("Bearer "));
}

QTEST_GUILESS_MAIN(tst_SyncProtocol)
#include "tst_SyncProtocol.moc"
