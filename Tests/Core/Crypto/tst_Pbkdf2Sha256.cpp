#include "Crypto/Pbkdf2SelfCheck.h"
#include "Crypto/Pbkdf2Sha256.h"

#include <QRandomGenerator>
#include <QTest>

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

using Pbkdf2Sha256::Path;

Q_DECLARE_METATYPE(Path)
Q_DECLARE_METATYPE(Sha256Block::Engine)

namespace {

QByteArray reference(const QByteArray &password, const QByteArray &salt, std::uint32_t iterations, int length)
{
    QByteArray out(length, '\0');
    const int status = PKCS5_PBKDF2_HMAC(
        password.constData(), int(password.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
        int(salt.size()), int(iterations), EVP_sha256(), length, reinterpret_cast<unsigned char *>(out.data()));
    return status == 1 ? out : QByteArray();
}

std::span<unsigned char> spanOf(QByteArray &bytes)
{
    return {reinterpret_cast<unsigned char *>(bytes.data()), std::size_t(bytes.size())};
}

QByteArray derived(const QByteArray &password, const QByteArray &salt, std::uint32_t iterations, int length, Path path,
                   bool *ok = nullptr)
{
    QByteArray out(length, '\0');
    const bool result = Pbkdf2Sha256::derive(password, salt, iterations, spanOf(out), path);
    if (ok)
        *ok = result;
    return out;
}

QByteArray randomBytes(QRandomGenerator &random, int length)
{
    QByteArray bytes(length, '\0');
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

struct Case
{
    QByteArray password;
    QByteArray salt;
    std::uint32_t iterations;
    int length;
    QByteArray expected;
};

// Rows for every path a caller can ask for; the SHA-NI row skips itself on CPUs without the extensions.
void addPathColumn()
{
    QTest::addColumn<Path>("path");
}

bool skipUnavailable(Path path)
{
    return path == Path::shaExtensions && !Pbkdf2Sha256::cpuHasShaExtensions();
}

// Engines with the faults a broken or miscompiled fast path would show, built around the real one.
using Sha256Block::State;

const Sha256Block::Engine &realEngine()
{
    return *Sha256Block::shaExtensionsEngine();
}

void iterateOneShort(const State &innerPad, const State &outerPad, State &u, State &t, std::uint32_t count)
{
    realEngine().iterate(innerPad, outerPad, u, t, count > 0 ? count - 1 : 0);
}

void iterateKeepingLastU(const State &innerPad, const State &outerPad, State &u, State &t, std::uint32_t count)
{
    realEngine().iterate(innerPad, outerPad, u, t, count);
    t = u;
}

void compressFirstBlockOnly(State &state, const unsigned char *blocks, std::size_t count)
{
    realEngine().compressBlocks(state, blocks, std::min<std::size_t>(count, 1));
}

void compressSound(State &state, const unsigned char *blocks, std::size_t count)
{
    realEngine().compressBlocks(state, blocks, count);
}

void iterateSound(const State &innerPad, const State &outerPad, State &u, State &t, std::uint32_t count)
{
    realEngine().iterate(innerPad, outerPad, u, t, count);
}

} // namespace

class tst_Pbkdf2Sha256 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstUseFromManyThreads();
    void publishedVectors_data();
    void publishedVectors();
    void matchesOpenSsl_data();
    void matchesOpenSsl();
    void longOutputCountsBlocksBeyondOneByte_data();
    void longOutputCountsBlocksBeyondOneByte();
    void refusesZeroIterationsAndEmptyOutput_data();
    void refusesZeroIterationsAndEmptyOutput();
    void automaticUsesTheCheckedFastPath();
    void selfCheckRejectsFaultyEngines_data();
    void selfCheckRejectsFaultyEngines();

private:
    std::vector<Case> m_cases;
};

// Boundaries first (key exactly one block or one byte over, salts whose inner message pads into a second block,
// outputs ending on and just past a digest), then random cases from a fixed seed. Iteration counts are drawn
// log-uniformly, so the 1-to-5,000 range is covered without the run being dominated by large counts.
void tst_Pbkdf2Sha256::initTestCase()
{
    // password length, salt length, iterations, output length
    const int corners[][4]
        = {{0, 0, 1, 1},   {0, 0, 5000, 32},   {63, 51, 2, 33}, {64, 52, 3, 64},  {65, 55, 4, 65},  {200, 56, 1, 100},
           {1, 59, 2, 31}, {64, 60, 5000, 96}, {65, 100, 7, 1}, {128, 119, 3, 2}, {129, 0, 1, 100}, {31, 64, 2, 32}};
    QRandomGenerator random(0x7062'6b64);
    for (const auto &corner : corners)
        m_cases.push_back(
            {randomBytes(random, corner[0]), randomBytes(random, corner[1]), std::uint32_t(corner[2]), corner[3], {}});
    while (m_cases.size() < 1000) {
        const auto iterations = std::uint32_t(std::lround(std::exp(random.generateDouble() * std::log(5000.0))));
        m_cases.push_back({randomBytes(random, random.bounded(201)),
                           randomBytes(random, random.bounded(101)),
                           std::clamp(iterations, 1u, 5000u),
                           1 + random.bounded(100),
                           {}});
    }
    for (Case &c : m_cases) {
        c.expected = reference(c.password, c.salt, c.iterations, c.length);
        QVERIFY(!c.expected.isEmpty());
    }
}

// Runs first, so that the self-check and the path choice happen while several derivations start at once.
void tst_Pbkdf2Sha256::firstUseFromManyThreads()
{
    std::vector<QByteArray> results(4);
    std::vector<char> oks(results.size()); // not vector<bool>: the threads write neighbouring elements
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < results.size(); ++i) {
            threads.emplace_back([&, i] {
                bool ok = false;
                results[i] = derived(m_cases[i].password, m_cases[i].salt, m_cases[i].iterations, m_cases[i].length,
                                     Path::automatic, &ok);
                oks[i] = ok;
            });
        }
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        QVERIFY(oks[i]);
        QCOMPARE(results[i], m_cases[i].expected);
    }
}

void tst_Pbkdf2Sha256::publishedVectors_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<std::uint32_t>("iterations");
    QTest::addColumn<QByteArray>("expected");
    addPathColumn();

    // RFC 7914, section 11 (PBKDF2-HMAC-SHA256 test vectors).
    const struct
    {
        const char *name;
        QByteArray password, salt;
        std::uint32_t iterations;
        const char *hex;
    } vectors[] = {
        {"rfc7914 passwd", "passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"rfc7914 Password", "Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
        // The RFC 6070 inputs with HMAC-SHA256 instead of HMAC-SHA1: the widely published PBKDF2-HMAC-SHA256
        // vectors (the 16,777,216-iteration one is left out for time).
        {"rfc6070 c=1", "password", "salt", 1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"rfc6070 c=2", "password", "salt", 2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {"rfc6070 c=4096", "password", "salt", 4096,
         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        {"rfc6070 long", "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
        {"rfc6070 nul", QByteArray("pass\0word", 9), QByteArray("sa\0lt", 5), 4096, "89b69d0516f829893c696226650a8687"},
    };
    const std::pair<const char *, Path> paths[]
        = {{"portable", Path::portable}, {"sha-ni", Path::shaExtensions}, {"automatic", Path::automatic}};
    for (const auto &vector : vectors) {
        for (const auto &[pathName, path] : paths) {
            QTest::addRow("%s, %s", vector.name, pathName)
                << vector.password << vector.salt << vector.iterations << QByteArray::fromHex(vector.hex) << path;
        }
    }
}

void tst_Pbkdf2Sha256::publishedVectors()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(std::uint32_t, iterations);
    QFETCH(QByteArray, expected);
    QFETCH(Path, path);
    if (skipUnavailable(path))
        QSKIP("this CPU has no SHA extensions");

    bool ok = false;
    QCOMPARE(derived(password, salt, iterations, int(expected.size()), path, &ok), expected);
    QVERIFY(ok);
    // The table itself, against the reference implementation.
    QCOMPARE(reference(password, salt, iterations, int(expected.size())), expected);
}

void tst_Pbkdf2Sha256::matchesOpenSsl_data()
{
    addPathColumn();
    QTest::newRow("portable") << Path::portable;
    QTest::newRow("sha-ni") << Path::shaExtensions;
    QTest::newRow("automatic") << Path::automatic;
}

void tst_Pbkdf2Sha256::matchesOpenSsl()
{
    QFETCH(Path, path);
    if (skipUnavailable(path))
        QSKIP("this CPU has no SHA extensions");

    for (std::size_t i = 0; i < m_cases.size(); ++i) {
        const Case &c = m_cases[i];
        bool ok = false;
        const QByteArray out = derived(c.password, c.salt, c.iterations, c.length, path, &ok);
        const QByteArray where
            = QStringLiteral("case %1: password %2 bytes, salt %3 bytes, %4 iterations, %5 bytes out")
                  .arg(i)
                  .arg(c.password.size())
                  .arg(c.salt.size())
                  .arg(c.iterations)
                  .arg(c.length)
                  .toUtf8();
        QVERIFY2(ok, where.constData());
        QVERIFY2(out == c.expected, where.constData());
    }
}

void tst_Pbkdf2Sha256::longOutputCountsBlocksBeyondOneByte_data()
{
    matchesOpenSsl_data();
}

// 300 output blocks: the block counter's second byte matters from block 256 on.
void tst_Pbkdf2Sha256::longOutputCountsBlocksBeyondOneByte()
{
    QFETCH(Path, path);
    if (skipUnavailable(path))
        QSKIP("this CPU has no SHA extensions");

    const int length = 300 * 32 - 5;
    QCOMPARE(derived("vault password", "salt", 2, length, path), reference("vault password", "salt", 2, length));
}

void tst_Pbkdf2Sha256::refusesZeroIterationsAndEmptyOutput_data()
{
    matchesOpenSsl_data();
}

void tst_Pbkdf2Sha256::refusesZeroIterationsAndEmptyOutput()
{
    QFETCH(Path, path);
    if (skipUnavailable(path))
        QSKIP("this CPU has no SHA extensions");

    QByteArray out(32, '\0');
    QVERIFY(!Pbkdf2Sha256::derive("password", "salt", 0, spanOf(out), path));
    QVERIFY(!Pbkdf2Sha256::derive("password", "salt", 1, {}, path));
    QVERIFY(Pbkdf2Sha256::derive("password", "salt", 1, spanOf(out), path));
}

// A fast path that failed its self-check would silently cost every unlock the OpenSSL time; on a sound CPU with
// the extensions the check must pass. On a CPU without them, asking for that path fails instead of faulting.
void tst_Pbkdf2Sha256::automaticUsesTheCheckedFastPath()
{
    const bool hasShaExtensions = Pbkdf2Sha256::cpuHasShaExtensions();
    QCOMPARE(Pbkdf2Sha256::selectedPath(), hasShaExtensions ? Path::shaExtensions : Path::portable);
    QByteArray out(32, '\0');
    QCOMPARE(Pbkdf2Sha256::derive("password", "salt", 1, spanOf(out), Path::shaExtensions), hasShaExtensions);
}

void tst_Pbkdf2Sha256::selfCheckRejectsFaultyEngines_data()
{
    QTest::addColumn<Sha256Block::Engine>("engine");
    QTest::addColumn<bool>("passes");
    QTest::newRow("sound") << Sha256Block::Engine {compressSound, iterateSound} << true;
    QTest::newRow("one iteration short") << Sha256Block::Engine {compressSound, iterateOneShort} << false;
    QTest::newRow("last U instead of the xor of all")
        << Sha256Block::Engine {compressSound, iterateKeepingLastU} << false;
    QTest::newRow("only the first of several blocks")
        << Sha256Block::Engine {compressFirstBlockOnly, iterateSound} << false;
}

// The fallback to OpenSSL is only as good as the check's power to notice a wrong fast path.
void tst_Pbkdf2Sha256::selfCheckRejectsFaultyEngines()
{
    QFETCH(Sha256Block::Engine, engine);
    QFETCH(bool, passes);
    if (!Pbkdf2Sha256::cpuHasShaExtensions())
        QSKIP("this CPU has no SHA extensions");

    QCOMPARE(Pbkdf2Sha256::passesSelfCheck(engine), passes);
}

QTEST_GUILESS_MAIN(tst_Pbkdf2Sha256)
#include "tst_Pbkdf2Sha256.moc"
