/*
 * Checks how long a password counts as and when two passwords count as the same. Each test
 * function has a _data partner that Qt Test runs first, and the function then runs once for each
 * row of that table. Lengths are in characters as a reader sees them, not in bytes or UTF-16
 * units, and comparison is by Unicode canonical equivalence.
 */
#include "PasswordRules.h"

#include <QtTest>

class tst_PasswordRules : public QObject
{
    Q_OBJECT

private slots:
    void characterCount_data();
    void characterCount();
    void equivalent_data();
    void equivalent();
};

void tst_PasswordRules::characterCount_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("count");

    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("ascii") << QStringLiteral("abcd") << 4;
    QTest::newRow("chinese, 12 UTF-8 bytes") << QStringLiteral("锁住秘密") << 4;
    QTest::newRow("combining accents") << QStringLiteral("e\u0301e\u0301e\u0301") << 3;
    QTest::newRow("outside the basic plane") << QStringLiteral("\U0001D11E\U0001D11E\U0001D11E") << 3;
    // The joiners bind the three people into one character, so with a, b and c the count is 4,
    // though the text holds 11 UTF-16 units.
    QTest::newRow("family emoji with joiners") << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467abc") << 4;
    // Regional indicators pair up, so four code points make two characters.
    QTest::newRow("two flags") << QStringLiteral("\U0001F1E8\U0001F1F3\U0001F1FA\U0001F1F8") << 2;
    // Blanks count: passwords are never trimmed.
    QTest::newRow("blanks") << QStringLiteral("  ab") << 4;
    QTest::newRow("CR LF is one") << QStringLiteral("ab\r\n") << 3;
}

void tst_PasswordRules::characterCount()
{
    QFETCH(QString, password);
    QFETCH(int, count);
    QCOMPARE(PasswordRules::characterCount(password), count);
    // The shortest accepted length is 4 characters: the three clefs above must fail although they
    // take six UTF-16 units.
    QCOMPARE(PasswordRules::isLongEnough(password), count >= 4);
}

void tst_PasswordRules::equivalent_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("equivalent");

    QTest::newRow("same") << QStringLiteral("secret") << QStringLiteral("secret") << true;
    QTest::newRow("composed and decomposed") << QStringLiteral("caf\u00e9") << QStringLiteral("cafe\u0301") << true;
    QTest::newRow("Hangul syllable and jamo") << QStringLiteral("\uAC00") << QStringLiteral("\u1100\u1161") << true;
    QTest::newRow("case differs") << QStringLiteral("Secret") << QStringLiteral("secret") << false;
    QTest::newRow("trailing blank") << QStringLiteral("secret ") << QStringLiteral("secret") << false;
    // Compatibility forms are not canonical equivalents.
    QTest::newRow("full-width letters") << QStringLiteral("\uFF41bc") << QStringLiteral("abc") << false;
}

void tst_PasswordRules::equivalent()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, equivalent);
    QCOMPARE(PasswordRules::equivalent(a, b), equivalent);
    // Swapping the two must not change the answer.
    QCOMPARE(PasswordRules::equivalent(b, a), equivalent);
}

QTEST_GUILESS_MAIN(tst_PasswordRules)
#include "tst_PasswordRules.moc"
