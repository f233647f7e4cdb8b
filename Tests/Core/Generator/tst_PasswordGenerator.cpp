#include "Generator/PasswordGenerator.h"

#include "TestRandomSources.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

#include <array>
#include <limits>

using namespace Qt::StringLiterals;
using Options = PasswordGenerator::Options;

Q_DECLARE_METATYPE(Options)

namespace {

// Critical values of the chi-square distribution at p = 1e-9: far out in the tail, so a sound
// generator never trips them, while a biased draw or shuffle overshoots them many times over.
constexpr double chiSquare3Degrees = 44.85;
constexpr double chiSquare9Degrees = 60.67;

double chiSquare(const QList<qint64> &observed, double expectedEach)
{
    double sum = 0;
    for (const qint64 count : observed)
        sum += (count - expectedEach) * (count - expectedEach) / expectedEach;
    return sum;
}

Options makeOptions(qint64 length, bool upper, bool lower, bool digits, bool symbols, bool excludeAmbiguous)
{
    Options options;
    options.length = length;
    options.includeUppercase = upper;
    options.includeLowercase = lower;
    options.includeDigits = digits;
    options.includeSymbols = symbols;
    options.excludeAmbiguous = excludeAmbiguous;
    return options;
}

// The class a character belongs to, as an index in class order, or -1.
int classOf(QChar character)
{
    const std::array<QStringView, 4> classes = {PasswordGenerator::uppercase, PasswordGenerator::lowercase,
                                                PasswordGenerator::digits, PasswordGenerator::symbols};
    for (std::size_t i = 0; i < classes.size(); ++i) {
        if (classes[i].contains(character))
            return static_cast<int>(i);
    }
    return -1;
}

QString generated(const Options &options, const RandomSource &random)
{
    const auto password = PasswordGenerator().generate(options, random);
    if (!password) {
        QTest::qFail("generate failed on a working random source", __FILE__, __LINE__);
        return {};
    }
    return *password;
}

} // namespace

class tst_PasswordGenerator : public QObject
{
    Q_OBJECT

private slots:
    void defaultOptions()
    {
        const Options options;
        QCOMPARE(options, Options::defaults);
        QCOMPARE(options.length, 20);
        QVERIFY(options.includeUppercase && options.includeLowercase && options.includeDigits && options.includeSymbols
                && options.excludeAmbiguous);

        // Equality looks at every field.
        const std::array<bool Options::*, 5> flags
            = {&Options::includeUppercase, &Options::includeLowercase, &Options::includeDigits,
               &Options::includeSymbols, &Options::excludeAmbiguous};
        for (const auto flag : flags) {
            Options changed;
            changed.*flag = false;
            QVERIFY(changed != options);
        }
        Options longer;
        longer.length = 21;
        QVERIFY(longer != options);
    }

    void jsonForm()
    {
        QCOMPARE(Options::defaults.toJson(),
                 R"({"length":20,"includeUppercase":true,"includeLowercase":true,"includeDigits":true,)"
                 R"("includeSymbols":true,"excludeAmbiguous":true})"_ba);

        const Options unusual = makeOptions(-7, false, true, false, true, false);
        QCOMPARE(Options::fromJson(unusual.toJson()), unusual);

        const Options large = makeOptions(std::numeric_limits<qint64>::max(), true, false, true, false, true);
        QCOMPARE(Options::fromJson(large.toJson()), large);

        // Any key order, unknown keys ignored.
        QCOMPARE(
            Options::fromJson(R"({"extra":[1],"excludeAmbiguous":false,"includeSymbols":false,)"
                              R"("includeDigits":true,"includeLowercase":true,"includeUppercase":false,"length":8})"),
            makeOptions(8, false, true, true, false, false));
    }

    void jsonRejects_data()
    {
        QTest::addColumn<QByteArray>("json");
        const QByteArray complete = Options::defaults.toJson();
        for (const char *key : {"length", "includeUppercase", "includeLowercase", "includeDigits", "includeSymbols",
                                "excludeAmbiguous"}) {
            QJsonObject object = QJsonDocument::fromJson(complete).object();
            object.remove(QLatin1StringView(key));
            QTest::addRow("missing %s", key) << QJsonDocument(object).toJson(QJsonDocument::Compact);
        }
        const auto replaced = [&](const QByteArray &from, const QByteArray &to) {
            QByteArray json = complete;
            return json.replace(from, to);
        };
        QTest::newRow("length as text") << replaced("\"length\":20", "\"length\":\"20\"");
        QTest::newRow("length with fraction") << replaced("\"length\":20", "\"length\":20.5");
        QTest::newRow("length beyond 64 bits") << replaced("\"length\":20", "\"length\":1e30");
        QTest::newRow("length null") << replaced("\"length\":20", "\"length\":null");
        QTest::newRow("flag as number") << replaced("\"includeDigits\":true", "\"includeDigits\":1");
        QTest::newRow("flag as text") << replaced("\"includeSymbols\":true", "\"includeSymbols\":\"true\"");
        QTest::newRow("array") << "[20,true,true,true,true,true]"_ba;
        QTest::newRow("not JSON") << "{\"length\":20,"_ba;
        QTest::newRow("empty") << QByteArray();
    }

    void jsonRejects()
    {
        QFETCH(QByteArray, json);
        QCOMPARE(Options::fromJson(json), std::nullopt);
    }

    // Every combination of classes, with and without look-alikes, at lengths around the class count
    // and well beyond it: exact length, only selected characters, every class present when it fits,
    // distinct classes when it does not.
    void guarantees()
    {
        const OpenSslRandom random;
        for (int flags = 1; flags < 16; ++flags) {
            for (const bool excludeAmbiguous : {false, true}) {
                const std::array<bool, 4> selected
                    = {bool(flags & 1), bool(flags & 2), bool(flags & 4), bool(flags & 8)};
                const int classCount = int(selected[0]) + selected[1] + selected[2] + selected[3];
                for (const qint64 length : {1, 2, 3, 4, 5, 20, 5000}) {
                    const Options options
                        = makeOptions(length, selected[0], selected[1], selected[2], selected[3], excludeAmbiguous);
                    for (int round = 0; round < (length > 100 ? 2 : 20); ++round) {
                        const QString password = generated(options, random);
                        QCOMPARE(password.size(), length);
                        std::array<int, 4> perClass {};
                        for (const QChar character : password) {
                            const int characterClass = classOf(character);
                            QVERIFY2(characterClass >= 0 && selected[std::size_t(characterClass)],
                                     "character of a class that was not selected");
                            if (excludeAmbiguous)
                                QVERIFY(!PasswordGenerator::lookAlikes.contains(character));
                            ++perClass[std::size_t(characterClass)];
                        }
                        for (std::size_t c = 0; c < 4; ++c) {
                            if (length >= classCount && selected[c])
                                QVERIFY2(perClass[c] >= 1, "a selected class is missing");
                            if (length <= classCount)
                                QVERIFY2(perClass[c] <= 1, "two characters of one class in a short password");
                        }
                    }
                }
            }
        }
    }

    // Over many passwords every character a setting allows shows up, and nothing else does.
    void reachableCharacters_data()
    {
        QTest::addColumn<Options>("options");
        QTest::addColumn<QString>("expected");
        const QString allLetters = PasswordGenerator::uppercase.toString() + PasswordGenerator::lowercase.toString();
        QTest::newRow("defaults") << Options::defaults
                                  << u"ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789"_s
                + PasswordGenerator::symbols.toString();
        QTest::newRow("look-alikes allowed")
            << makeOptions(20, true, true, true, true, false)
            << allLetters + PasswordGenerator::digits.toString() + PasswordGenerator::symbols.toString();
        QTest::newRow("digits without look-alikes")
            << makeOptions(20, false, false, true, false, true) << u"23456789"_s;
        QTest::newRow("symbols only, never filtered")
            << makeOptions(20, false, false, false, true, true) << PasswordGenerator::symbols.toString();
    }

    void reachableCharacters()
    {
        QFETCH(Options, options);
        QFETCH(QString, expected);
        const OpenSslRandom random;
        QSet<QChar> seen;
        // 400 × 20 draws: the chance that one of at most 92 equally likely characters never
        // appears is below 92 × (91/92)^8000, about 1e-36.
        for (int round = 0; round < 400; ++round) {
            for (const QChar character : generated(options, random))
                seen.insert(character);
        }
        const QSet<QChar> wanted(expected.cbegin(), expected.cend());
        QCOMPARE(seen, wanted);
    }

    void emptyCases_data()
    {
        QTest::addColumn<Options>("options");
        QTest::newRow("no class") << makeOptions(20, false, false, false, false, true);
        QTest::newRow("no class, long") << makeOptions(5000, false, false, false, false, false);
        QTest::newRow("length 0") << makeOptions(0, true, true, true, true, true);
        QTest::newRow("negative length") << makeOptions(-1, true, true, true, true, true);
        QTest::newRow("lowest length") << makeOptions(std::numeric_limits<qint64>::min(), true, false, false, false,
                                                      false);
    }

    // Nothing to draw, so the answer is the empty string even from a source that cannot deliver.
    void emptyCases()
    {
        QFETCH(Options, options);
        const FailingRandom random;
        const auto password = PasswordGenerator().generate(options, random);
        QVERIFY(password.has_value());
        QCOMPARE(*password, QString());
    }

    // A source that fails at any point, first request or last, yields an error, never a password.
    void failingSourceGivesNoPassword()
    {
        const Options options = makeOptions(6, true, true, true, true, true);
        QCOMPARE(PasswordGenerator().generate(options, FailingRandom()),
                 std::unexpected(GeneratorError::randomSourceFailed));

        const SeededRandom counted(1);
        const LimitedRandom counter(counted, std::numeric_limits<int>::max());
        QVERIFY(PasswordGenerator().generate(options, counter).has_value());
        const int needed = counter.requests();
        QVERIFY(needed >= 6);

        for (int budget = 0; budget < needed; ++budget) {
            const SeededRandom seeded(1);
            const LimitedRandom limited(seeded, budget);
            QCOMPARE(PasswordGenerator().generate(options, limited),
                     std::unexpected(GeneratorError::randomSourceFailed));
        }
    }

    // A stuck source makes every draw from ten characters a rejection; it must end in an error.
    void stuckSourceEndsInError()
    {
        const Options options = makeOptions(1, false, false, true, false, false);
        QCOMPARE(PasswordGenerator().generate(options, ConstantRandom()),
                 std::unexpected(GeneratorError::randomSourceFailed));
    }

    // The index is the high half of word × n; words whose low half falls below 2^64 mod n are
    // redrawn. For the ten digits 2^64 mod 10 = 6, so the word 0 (low half 0) is thrown away.
    void multiplyAndReject_data()
    {
        QTest::addColumn<QList<std::uint64_t>>("words");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<qsizetype>("wordsUsed");
        constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
        // (2^63 + 1) × 10 = 5 × 2^64 + 10: index 5, where a remainder would give 9.
        QTest::newRow("high half, not remainder") << QList<std::uint64_t> {(1ULL << 63) + 1} << u"5"_s << qsizetype(1);
        QTest::newRow("largest word") << QList<std::uint64_t> {top} << u"9"_s << qsizetype(1);
        // 0x1999999999999999 × 10 = 2^64 - 6: index 0, low half 2^64 - 6, kept.
        QTest::newRow("top of the first bucket")
            << QList<std::uint64_t> {0x1999999999999999ULL} << u"0"_s << qsizetype(1);
        // 0x199999999999999A × 10 = 2^64 + 4: index 1 with low half 4 < 6, redrawn.
        QTest::newRow("rejected, then 9")
            << QList<std::uint64_t> {0x199999999999999AULL, top} << u"9"_s << qsizetype(2);
        QTest::newRow("zero rejected, then 5") << QList<std::uint64_t> {0, (1ULL << 63) + 1} << u"5"_s << qsizetype(2);
    }

    void multiplyAndReject()
    {
        QFETCH(QList<std::uint64_t>, words);
        QFETCH(QString, expected);
        QFETCH(qsizetype, wordsUsed);
        const ScriptedRandom random(words);
        QCOMPARE(generated(makeOptions(1, false, false, true, false, false), random), expected);
        QCOMPARE(random.used(), wordsUsed);
    }

    // Chi-square over a million draws from the ten digits (a size that does not divide 2^64). A draw
    // from a few random bits with a remainder, say (byte mod 10), is up to 2.3 % off and lands near
    // 370; a sound draw stays near 9.
    void characterDistribution()
    {
        const SeededRandom random(0x5EED);
        constexpr qint64 length = 200;
        constexpr int passwords = 5000;
        const Options options = makeOptions(length, false, false, true, false, false);
        QList<qint64> counts(10, 0);
        for (int round = 0; round < passwords; ++round) {
            for (const QChar character : generated(options, random))
                ++counts[character.unicode() - u'0'];
        }
        const double statistic = chiSquare(counts, passwords * length / 10.0);
        QVERIFY2(statistic < chiSquare9Degrees, qPrintable(u"chi-square %1"_s.arg(statistic)));
    }

    // The class found at each position must be uniform: the guaranteed characters are shuffled in,
    // not left in front in class order, and a short password takes its classes at random.
    void classPositions_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::newRow("one of each class") << qint64(4);
        QTest::newRow("shorter than the class count") << qint64(1);
    }

    void classPositions()
    {
        QFETCH(qint64, length);
        const SeededRandom random(0xC1A55);
        const Options options = makeOptions(length, true, true, true, true, true);
        QList<QList<qint64>> counts(length, QList<qint64>(4, 0));
        constexpr int passwords = 20000;
        for (int round = 0; round < passwords; ++round) {
            const QString password = generated(options, random);
            QCOMPARE(password.size(), length);
            for (qsizetype position = 0; position < length; ++position)
                ++counts[position][classOf(password.at(position))];
        }
        for (qsizetype position = 0; position < length; ++position) {
            const double statistic = chiSquare(counts[position], passwords / 4.0);
            QVERIFY2(statistic < chiSquare3Degrees,
                     qPrintable(u"position %1: chi-square %2"_s.arg(position).arg(statistic)));
        }
    }
};

QTEST_GUILESS_MAIN(tst_PasswordGenerator)
#include "tst_PasswordGenerator.moc"
