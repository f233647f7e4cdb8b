/*
 * Pins the colour and the letter an entry's avatar gets from its title. The hash starts at 0 and
 * takes h × 31 + scalar for each Unicode scalar in wrapping 64-bit arithmetic; its absolute value
 * modulo 360 is the hue in degrees. The data tables hold values worked out by hand, so a change to
 * the hash that would recolour existing entries fails here.
 */
#include "Views/Vault/EntryAvatar.h"

#include <QtTest>

class tst_EntryAvatar : public QObject
{
    Q_OBJECT

private slots:
    void hashOfKnownTitles_data();
    void hashOfKnownTitles();
    void sameTitleSameColour();
    void colourComponents();
    void initialIsTheFirstCharacterUpperCased_data();
    void initialIsTheFirstCharacterUpperCased();
};

void tst_EntryAvatar::hashOfKnownTitles_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<qint64>("hash");
    QTest::addColumn<int>("hueDegrees");

    QTest::newRow("empty") << QString() << qint64(0) << 0;
    // 'A' = 65, 'b' = 98: h = 65, then 65 × 31 + 98 = 2113; 2113 − 5 × 360 = 313.
    QTest::newRow("Ab") << QStringLiteral("Ab") << qint64(2113) << 313;
    // 71, 2306, 71602, 2219734, 68811871, 2133168099; 2133168099 − 5925466 × 360 = 339.
    QTest::newRow("GitHub") << QStringLiteral("GitHub") << qint64(2133168099) << 339;
    // One scalar, U+1F600 = 128512, not its two UTF-16 units (which would give hue 259).
    QTest::newRow("astral scalar") << QStringLiteral("😀") << qint64(128512) << 352;
    // Wraps past 2^63 into a negative value; the hue is |h| mod 360 = 277, not h mod 360 (83 or −277).
    QTest::newRow("wraps negative") << QStringLiteral("Microsoft Outlook") << qint64(-4830538197953677957) << 277;
    // Wraps and stays positive.
    QTest::newRow("wraps positive") << QStringLiteral("Bank of China Online") << qint64(6222738497743896417) << 297;
}

void tst_EntryAvatar::hashOfKnownTitles()
{
    QFETCH(QString, title);
    QFETCH(qint64, hash);
    QFETCH(int, hueDegrees);
    QCOMPARE(EntryAvatar::titleHash(title), hash);
    // The table keeps whole degrees while hue() returns a fraction of the circle, so 313 degrees
    // is expected as about 0.869.
    QCOMPARE(EntryAvatar::hue(title), hueDegrees / 360.0);
}

void tst_EntryAvatar::sameTitleSameColour()
{
    const QString title = QStringLiteral("中国工商银行");
    QCOMPARE(EntryAvatar::color(title), EntryAvatar::color(QString(title)));
    // The two bank names differ only in their middle two characters. Different titles may still
    // share a colour, since there are just 360 hues, so this holds for the chosen pair and is no
    // general rule.
    QVERIFY(EntryAvatar::color(title) != EntryAvatar::color(QStringLiteral("中国建设银行")));
}

void tst_EntryAvatar::colourComponents()
{
    const QColor colour = EntryAvatar::color(QStringLiteral("GitHub"));
    // Only the hue comes from the title: GitHub's 339 degrees is about 0.942. Saturation, value
    // and opacity are compared with constants.
    QCOMPARE(colour.hsvHueF(), float(339 / 360.0));
    QCOMPARE(colour.hsvSaturationF(), 0.55f);
    QCOMPARE(colour.valueF(), 0.75f);
    QCOMPARE(colour.alphaF(), 1.0f);
}

void tst_EntryAvatar::initialIsTheFirstCharacterUpperCased_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("initial");

    QTest::newRow("lower-case letter") << QStringLiteral("github") << QStringLiteral("G");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("Chinese") << QStringLiteral("微信") << QStringLiteral("微");
    // One user-perceived character: the letter with its combining accent.
    QTest::newRow("combining accent") << QStringLiteral("e\u0301cole") << QStringLiteral("E\u0301");
    // The character takes two UTF-16 units, so cutting after the first unit would leave half a
    // surrogate pair.
    QTest::newRow("astral") << QStringLiteral("😀 Fun") << QStringLiteral("😀");
}

void tst_EntryAvatar::initialIsTheFirstCharacterUpperCased()
{
    QFETCH(QString, title);
    QFETCH(QString, initial);
    QCOMPARE(EntryAvatar::initial(title), initial);
}

QTEST_APPLESS_MAIN(tst_EntryAvatar)
#include "tst_EntryAvatar.moc"
