// Which TLS 1.3 clients the server asks for a cheaper key share, read from the bytes of their
// supported_groups and key_share extensions, well-formed or not.

#include "Server/KeyExchangeChoice.h"

#include <QtTest>

#include <vector>

namespace {

// Extension bodies written as hex, with the 16-bit length in front added here.
std::vector<unsigned char> vectorOf(const QByteArray &hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    std::vector<unsigned char> body(2 + bytes.size());
    body[0] = static_cast<unsigned char>(bytes.size() >> 8);
    body[1] = static_cast<unsigned char>(bytes.size() & 0xff);
    std::copy(bytes.begin(), bytes.end(), body.begin() + 2);
    return body;
}

// One key share: the group, the key's length and a key of that many bytes.
QByteArray share(const QByteArray &groupHex, int keyBytes)
{
    return groupHex + QByteArray::number(keyBytes, 16).rightJustified(4, '0') + QByteArray(keyBytes * 2, 'a');
}

const QByteArray x25519 = "001d";
const QByteArray p256 = "0017";
const QByteArray p384 = "0018";
const QByteArray p521 = "0019";

} // namespace

class tst_KeyExchangeChoice : public QObject
{
    Q_OBJECT

private slots:
    void wantsCheaperShare_data();
    void wantsCheaperShare();
};

void tst_KeyExchangeChoice::wantsCheaperShare_data()
{
    QTest::addColumn<std::vector<unsigned char>>("groups");
    QTest::addColumn<std::vector<unsigned char>>("shares");
    QTest::addColumn<bool>("wanted");

    const auto groups = [](const QByteArray &hex) {
        return vectorOf(hex);
    };
    QTest::newRow("X25519 share") << groups(p384 + x25519) << vectorOf(share(x25519, 32)) << false;
    QTest::newRow("P-256 share") << groups(p384 + p256) << vectorOf(share(p256, 65)) << false;
    QTest::newRow("P-384 share, X25519 supported")
        << groups(p384 + p521 + p256 + x25519) << vectorOf(share(p384, 97)) << true;
    QTest::newRow("P-384 share, P-256 supported") << groups(p384 + p256) << vectorOf(share(p384, 97)) << true;
    QTest::newRow("P-384 and X25519 shares")
        << groups(p384 + x25519) << vectorOf(share(p384, 97) + share(x25519, 32)) << false;
    QTest::newRow("P-384 only") << groups(p384) << vectorOf(share(p384, 97)) << false;
    QTest::newRow("P-384 and P-521 only") << groups(p384 + p521) << vectorOf(share(p521, 133)) << false;
    // A client may send no share at all and wait to be told which group to use.
    QTest::newRow("no share, X25519 supported") << groups(p384 + x25519) << vectorOf({}) << true;

    // Malformed: OpenSSL refuses these itself, and nothing is read past the end.
    std::vector<unsigned char> cutShare = vectorOf(share(p384, 97));
    cutShare.resize(cutShare.size() - 1);
    cutShare[1] -= 1; // the outer length still fits; the key's does not
    QTest::newRow("share longer than the extension") << groups(p384 + x25519) << cutShare << false;
    QTest::newRow("share without its key length") << groups(p384 + x25519) << vectorOf(p384) << false;
    std::vector<unsigned char> wrongLength = vectorOf(share(p384, 97));
    wrongLength[1] += 1;
    QTest::newRow("extension length off by one") << groups(p384 + x25519) << wrongLength << false;
    QTest::newRow("odd group list") << groups(p384 + x25519 + "00") << vectorOf(share(p384, 97)) << false;
    QTest::newRow("empty group extension") << std::vector<unsigned char> {} << vectorOf(share(p384, 97)) << false;
    QTest::newRow("one-byte share extension") << groups(p384 + x25519) << std::vector<unsigned char> {0} << false;
}

void tst_KeyExchangeChoice::wantsCheaperShare()
{
    QFETCH(std::vector<unsigned char>, groups);
    QFETCH(std::vector<unsigned char>, shares);
    QFETCH(bool, wanted);
    QCOMPARE(KeyExchangeChoice::wantsCheaperShare(groups, shares), wanted);
}

QTEST_APPLESS_MAIN(tst_KeyExchangeChoice)
#include "tst_KeyExchangeChoice.moc"
