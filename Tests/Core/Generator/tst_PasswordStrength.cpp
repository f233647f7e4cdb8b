#include "Generator/PasswordGenerator.h"

#include "TestRandomSources.h"

#include <QTest>

using namespace Qt::StringLiterals;

class tst_PasswordStrength : public QObject
{
    Q_OBJECT

private slots:
    // Score = grapheme count × log2(alphabet), alphabet 26 lower + 26 upper/title + 10 digits +
    // 28 symbols; cut at 28, 36, 60 and 90 bits, each bound belonging to the higher score.
    void score_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("expected");

        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("blanks only") << u"                    "_s << 0;
        QTest::newRow("Chinese only") << u"我的密码非常非常非常非常长而且安全"_s << 0;
        QTest::newRow("tildes are not in the symbol class") << u"~~~~~~~~~~~~~~~~~~~~"_s << 0;

        // Lower-case, digit and symbol: 64 symbols, exactly 6 bits a character.
        QTest::newRow("64-symbol alphabet, 5 characters (30 bits)") << u"a1!b2"_s << 1;
        QTest::newRow("64-symbol alphabet, 6 characters (36 bits)") << u"a1!b2c"_s << 2;
        QTest::newRow("64-symbol alphabet, 9 characters (54 bits)") << u"a1!b2c3d4"_s << 2;
        QTest::newRow("64-symbol alphabet, 10 characters (60 bits)") << u"a1!b2c3d4e"_s << 3;
        QTest::newRow("64-symbol alphabet, 14 characters (84 bits)") << u"a1!b2c3d4e5f6g"_s << 3;
        QTest::newRow("64-symbol alphabet, 15 characters (90 bits)") << u"a1!b2c3d4e5f6g7"_s << 4;

        QTest::newRow("six digits (19.9 bits)") << u"123456"_s << 0;
        QTest::newRow("nine digits (29.9 bits)") << u"123456789"_s << 1;
        QTest::newRow("eight lower-case letters (37.6 bits)") << u"abcdefgh"_s << 2;
        QTest::newRow("six symbols (28.8 bits)") << u"!@#$%^"_s << 1;
        QTest::newRow("Chinese lengthens, digits count (11 × 3.3 bits)") << u"密码123456789"_s << 2;
        QTest::newRow("blanks lengthen (9 × 4.7 bits)") << u"abc   def"_s << 2;

        // Categories are Unicode's, looked up on code points, not UTF-16 units.
        QTest::newRow("accented capitals and small letters (6 × 5.7 bits)") << u"ÉÀçñÜß"_s << 1;
        QTest::newRow("title-case letter joins the upper-case set (14 × 6.49 bits)") << u"ǅa1!bcdefghijk"_s << 4;
        QTest::newRow("lower-case letters outside the BMP (8 × 4.7 bits)") << u"𝐚𝐛𝐜𝐝𝐞𝐟𝐠𝐡"_s << 2;
        QTest::newRow("digits outside the BMP (9 × 3.3 bits)") << u"𝟏𝟐𝟑𝟒𝟓𝟔𝟕𝟖𝟗"_s << 1;
        QTest::newRow("Arabic-Indic digits are decimal digits") << u"١٢٣٤٥٦٧٨٩"_s << 1;

        // One user-perceived character, however many code points: each of these is 5 graphemes
        // of a 64-symbol alphabet (30 bits, score 1), but 6 or more code points or units (≥ 36).
        QTest::newRow("combining accent counts once") << u"a1!e\u0301b"_s << 1;
        QTest::newRow("two combining marks count once") << u"a1!e\u0301\u0323b"_s << 1;
        QTest::newRow("emoji with skin tone counts once") << u"a1!b👍🏽"_s << 1;
        QTest::newRow("family emoji counts once") << u"a1!b👨‍👩‍👧"_s << 1;
        QTest::newRow("flag counts once") << u"a1!b🇨🇳"_s << 1;
    }

    void score()
    {
        QFETCH(QString, password);
        QFETCH(int, expected);
        QCOMPARE(PasswordGenerator::strength(password), expected);
    }

    // 20 characters of a 90-symbol alphabet, about 129.8 bits.
    void defaultPasswordScoresFour()
    {
        const OpenSslRandom random;
        for (int round = 0; round < 50; ++round) {
            const auto password = PasswordGenerator().generate(PasswordGenerator::Options::defaults, random);
            QVERIFY(password.has_value());
            QCOMPARE(PasswordGenerator::strength(*password), 4);
        }
    }
};

QTEST_GUILESS_MAIN(tst_PasswordStrength)
#include "tst_PasswordStrength.moc"
