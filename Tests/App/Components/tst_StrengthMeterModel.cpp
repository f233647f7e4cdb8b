/*
 * Sets passwords on a StrengthMeterModel and checks what the meter then shows: lit segments,
 * colour, caption and hint. The rows sit on both sides of the score limits and of the
 * eight-character limit, since the score and the hint follow different rules. A last test counts
 * change signals.
 */
#include "Views/Components/StrengthMeterModel.h"

#include <QSignalSpy>
#include <QTest>

class tst_StrengthMeterModel : public QObject
{
    Q_OBJECT

private slots:
    void meterFollowsTheScore_data();
    void meterFollowsTheScore();
    void onlyARealChangeNotifies();
};

void tst_StrengthMeterModel::meterFollowsTheScore_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("lit");
    QTest::addColumn<QString>("color");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("hint");

    // Scores from the strength estimate: graphemes × log2 of the alphabet drawn on, cut at 28, 36, 60, 90 bits.
    QTest::newRow("empty: nothing lit") << QString() << 0 << QStringLiteral("red") << QStringLiteral("强度：非常弱")
                                        << true;
    // 5 × log2(26) ≈ 23.5 bits, below 28. The lit count is the score plus one; only the empty
    // password, with the same caption, lights nothing.
    QTest::newRow("score 0: one red") << QStringLiteral("abcde") << 1 << QStringLiteral("red")
                                      << QStringLiteral("强度：非常弱") << true;
    // 7 × 4.7 ≈ 32.9 bits, between 28 and 36.
    QTest::newRow("score 1, 7 characters")
        << QStringLiteral("abcdefg") << 2 << QStringLiteral("orange") << QStringLiteral("强度：弱") << true;
    // 8 × 4.7 ≈ 37.6 bits, just over 36; the eighth character also ends the hint.
    QTest::newRow("score 2, 8 characters")
        << QStringLiteral("abcdefgh") << 3 << QStringLiteral("yellow") << QStringLiteral("强度：一般") << false;
    // 11 characters from 26 + 26 + 10 = 62 give about 65.5 bits, over 60.
    QTest::newRow("score 3") << QStringLiteral("Abcdefg1234") << 4 << QStringLiteral("green")
                             << QStringLiteral("强度：强") << false;
    // 16 characters: letters and digits alone would give about 95 bits, already over 90.
    QTest::newRow("score 4: all five green") << QStringLiteral("Abcdefgh1234!@#x") << 5 << QStringLiteral("green")
                                             << QStringLiteral("强度：非常强") << false;
    // This row and the next differ only in the hint, which shows that it follows the length and
    // not the score.
    QTest::newRow("7 Chinese characters")
        << QStringLiteral("密码密码密码密") << 1 << QStringLiteral("red") << QStringLiteral("强度：非常弱") << true;
    QTest::newRow("8 Chinese characters")
        << QStringLiteral("密码密码密码密码") << 1 << QStringLiteral("red") << QStringLiteral("强度：非常弱") << false;
    // Eight emoji with skin-tone modifiers: 32 UTF-16 units, 8 characters.
    QTest::newRow("8 emoji") << QString(8, QChar()).replace(QChar(), QStringLiteral("👍🏽")) << 1
                             << QStringLiteral("red") << QStringLiteral("强度：非常弱") << false;
}

void tst_StrengthMeterModel::meterFollowsTheScore()
{
    QFETCH(QString, password);
    QFETCH(int, lit);
    QFETCH(QString, color);
    QFETCH(QString, caption);
    QFETCH(bool, hint);

    StrengthMeterModel meter;
    meter.setPassword(password);
    QCOMPARE(meter.segmentCount(), 5);
    QCOMPARE(meter.litSegments(), lit);
    QCOMPARE(meter.color(), color);
    QCOMPARE(meter.caption(), caption);
    QCOMPARE(meter.showsHint(), hint);
    // The text is the same in every row; showsHint() alone says whether it is displayed.
    QCOMPARE(meter.hint(), QStringLiteral("建议至少 8 位"));
}

// Setting an equal password again must not emit the signal a second time.
void tst_StrengthMeterModel::onlyARealChangeNotifies()
{
    StrengthMeterModel meter;
    QSignalSpy changed(&meter, &StrengthMeterModel::passwordChanged);
    meter.setPassword(QStringLiteral("abcdefgh"));
    meter.setPassword(QStringLiteral("abcdefgh"));
    QCOMPARE(changed.size(), 1);
}

QTEST_GUILESS_MAIN(tst_StrengthMeterModel)
#include "tst_StrengthMeterModel.moc"
