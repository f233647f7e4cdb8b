/*
 * Runs the command line's password generator and strength rater, then checks exit status, standard
 * output and standard error. The table-driven tests work in pairs: a function ending in _data
 * fills named columns, and its partner fetches them by the same names and types, once per row.
 * Password checks derive their character sets from the generator's own constants, while strength
 * checks compare the complete output text.
 */
#include "CliFixture.h"
#include "Generator/PasswordGenerator.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace CliFixture;
using namespace Qt::StringLiterals;

// The commands that need no vault: generate and strength.
class tst_CliGenerators : public QObject
{
    Q_OBJECT

private slots:
    void generateHonoursItsOptions_data();
    void generateHonoursItsOptions();
    void generateRefuses_data();
    void generateRefuses();
    void generateTouchesNoVaultFolder();
    void strengthRatesTheLineAsTyped_data();
    void strengthRatesTheLineAsTyped();
    void strengthNeedsALine();
};

void tst_CliGenerators::generateHonoursItsOptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("allowed"); // every character comes from here
    QTest::addColumn<QStringList>("required"); // at least one character of each

    const QString upper = PasswordGenerator::uppercase.toString();
    const QString lower = PasswordGenerator::lowercase.toString();
    const QString digits = PasswordGenerator::digits.toString();
    const QString symbols = PasswordGenerator::symbols.toString();
    // The argument is taken by value, so the full sets stay intact for the row that allows
    // look-alikes.
    const auto withoutLookAlikes = [](QString characters) {
        for (const QChar c : PasswordGenerator::lookAlikes)
            characters.remove(c);
        return characters;
    };

    // Symbols are appended after the filtering, so no symbol is removed from the allowed set.
    QTest::newRow("defaults") << QStringList {} << 20 << withoutLookAlikes(upper + lower + digits) + symbols
                              << QStringList {withoutLookAlikes(upper), withoutLookAlikes(lower),
                                              withoutLookAlikes(digits), symbols};
    // The expected digits are spelled out, so this row also pins which ones count as look-alikes:
    // 0 and 1 are missing.
    QTest::newRow("digits only, no look-alikes")
        << QStringList {u"--no-upper"_s, u"--no-lower"_s, u"--no-symbols"_s, u"--length"_s, u"64"_s} << 64
        << u"23456789"_s << QStringList {};
    QTest::newRow("look-alikes allowed") << QStringList {u"--allow-ambiguous"_s, u"--no-symbols"_s, u"--length=12"_s}
                                         << 12 << upper + lower + digits << QStringList {upper, lower, digits};
    // One character cannot cover several classes, so nothing is required here.
    QTest::newRow("one character") << QStringList {u"--length"_s, u"1"_s} << 1
                                   << withoutLookAlikes(upper + lower + digits) + symbols << QStringList {};
    // 4096 is the largest accepted length; the refusal table tries 4097.
    QTest::newRow("several thousand") << QStringList {u"--length"_s, u"4096"_s} << 4096
                                      << withoutLookAlikes(upper + lower + digits) + symbols << QStringList {};
}

// Two runs with the same options must differ, except at length 1, where two fair draws can easily
// agree.
void tst_CliGenerators::generateHonoursItsOptions()
{
    QFETCH(QStringList, options);
    QFETCH(int, length);
    QFETCH(QString, allowed);
    QFETCH(QStringList, required);

    const Result generated = run(QStringList {u"generate"_s} + options);
    CLI_VERIFY_EXIT(generated, 0);
    QVERIFY(generated.err.isEmpty());
    QVERIFY(generated.outText().endsWith(u'\n'));
    // Only the line break checked above is cut off, so the size below counts password characters
    // alone.
    const QString password = generated.outText().chopped(1);
    QCOMPARE(password.size(), length);
    for (const QChar c : password)
        QVERIFY2(allowed.contains(c), qPrintable(password));
    // Chance alone would not satisfy this: of passwords with 12 characters drawn evenly from 62
    // letters and digits, about 12% would have no digit.
    for (const QString &characterClass : required) {
        const bool found
            = std::any_of(password.cbegin(), password.cend(), [&](QChar c) { return characterClass.contains(c); });
        QVERIFY2(found, qPrintable(password));
    }
    // A second run gives another password.
    QVERIFY(run(QStringList {u"generate"_s} + options).outText() != generated.outText() || length == 1);
}

void tst_CliGenerators::generateRefuses_data()
{
    QTest::addColumn<QStringList>("options");
    // With all four classes switched off there is nothing left to draw from.
    QTest::newRow("no class left") << QStringList {u"--no-upper"_s, u"--no-lower"_s, u"--no-digits"_s,
                                                   u"--no-symbols"_s};
    QTest::newRow("length 0") << QStringList {u"--length"_s, u"0"_s};
    QTest::newRow("length not a number") << QStringList {u"--length"_s, u"twenty"_s};
    QTest::newRow("length too large") << QStringList {u"--length"_s, u"4097"_s};
    QTest::newRow("switch with a value") << QStringList {u"--no-upper=yes"_s};
}

void tst_CliGenerators::generateRefuses()
{
    QFETCH(QStringList, options);
    const Result refused = run(QStringList {u"generate"_s} + options);
    CLI_VERIFY_EXIT(refused, 1);
    // Output stays empty on a refusal, so a caller capturing it cannot take an error text for a
    // password.
    QVERIFY(refused.out.isEmpty());
    QVERIFY(!refused.err.isEmpty());
}

void tst_CliGenerators::generateTouchesNoVaultFolder()
{
    QTemporaryDir home;
    const QString folder = QDir(home.path()).filePath(u"vaults"_s);
    CLI_VERIFY_EXIT(run({u"--vault-dir"_s, folder, u"generate"_s}, {}, home.path()), 0);
    CLI_VERIFY_EXIT(run({u"generate"_s}, {}, home.path()), 0);
    // Hidden entries are listed too, because per-user data folders often start with a dot. The
    // folder named in the first run would also show up here.
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList {});
}

void tst_CliGenerators::strengthRatesTheLineAsTyped_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("output");

    // Six digits at about 3.3 bits each make 19.9 bits.
    QTest::newRow("six digits") << QByteArray("123456\n") << u"0 非常弱\n"_s;
    QTest::newRow("nine digits") << QByteArray("123456789\n") << u"1 弱\n"_s;
    // Eight letters at about 4.7 bits each make 37.6 bits, enough for level 2.
    QTest::newRow("eight lower-case letters") << QByteArray("abcdefgh\n") << u"2 一般\n"_s;
    // Ten characters of mixed classes count 6 bits each; the next row has fifteen.
    QTest::newRow("60 bits") << QByteArray("ab1!cd2@ef\n") << u"3 强\n"_s;
    QTest::newRow("90 bits") << QByteArray("ab1!cd2@ef3#gh4\n") << u"4 非常强\n"_s;
    // An empty line is still a line and gets the lowest rating, unlike input with no line at all,
    // which is refused.
    QTest::newRow("empty line") << QByteArray("\n") << u"0 非常弱\n"_s;
    // Eight digits are 26.6 bits; the trailing space is a ninth character, 29.9 bits.
    QTest::newRow("trailing space counts") << QByteArray("12345678 \n") << u"1 弱\n"_s;
    QTest::newRow("last line without a break") << QByteArray("12345678") << u"0 非常弱\n"_s;
    // The second line alone would rate 4, so a 0 shows that it is neither rated nor joined to the
    // first.
    QTest::newRow("only the first line") << QByteArray("123456\nab1!cd2@ef3#gh4\n") << u"0 非常弱\n"_s;
}

void tst_CliGenerators::strengthRatesTheLineAsTyped()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, output);
    const Result rated = run({u"strength"_s}, input);
    CLI_VERIFY_EXIT(rated, 0);
    QCOMPARE(rated.outText(), output);
}

void tst_CliGenerators::strengthNeedsALine()
{
    // No input is passed, so there is not even an empty line to rate.
    const Result rated = run({u"strength"_s});
    CLI_VERIFY_EXIT(rated, 1);
    QVERIFY(rated.out.isEmpty());
}

QTEST_GUILESS_MAIN(tst_CliGenerators)
#include "tst_CliGenerators.moc"
