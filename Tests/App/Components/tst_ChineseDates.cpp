/*
 * Checks the Chinese texts that the date helpers, the settings and an entry's details show. The
 * formatters run while formats_data() builds its rows, and formats() then compares each finished
 * string with the expected one. entryDetailDates() goes through a whole VaultEntry instead, so it
 * covers the words around the date as well. Input times are in UTC, and the expected clock times
 * are the same ones, which is why the run needs UTC as its local zone.
 */
#include "Views/Components/ChineseDates.h"
#include "Views/Settings/SettingsModel.h"
#include "Views/Vault/EntryDetailModel.h"

#include <QtTest>

// The screens' dates are Chinese whatever the system locale: this test runs once under
// LANG=C.UTF-8 and once under LANG=en_US.UTF-8 (in UTC), and expects the same texts both times.
class tst_ChineseDates : public QObject
{
    Q_OBJECT

private slots:
    void theSystemLocaleIsNotChinese();
    void formats_data();
    void formats();
    void entryDetailDates();
};

namespace {
// Saturday 8 June 2024, 14:05:09 UTC.
const QDateTime saturdayAfternoon(QDate(2024, 6, 8), QTime(14, 5, 9), Qt::UTC);
} // namespace

void tst_ChineseDates::theSystemLocaleIsNotChinese()
{
    // Otherwise the test would prove nothing.
    QVERIFY2(QLocale::system().language() != QLocale::Chinese, qPrintable(QLocale::system().name()));
    // A default-constructed QLocale is the application's default, which can be set apart from the
    // system's, so both are checked.
    QVERIFY(QLocale().language() != QLocale::Chinese);
}

void tst_ChineseDates::formats_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("expected");

    // An hour below ten, so the rows show that it is padded: 9:41 must read 09:41.
    const QDateTime morning(QDate(2026, 12, 16), QTime(9, 41), Qt::UTC);
    QTest::newRow("long date") << ChineseDates::longDate(saturdayAfternoon.date())
                               << QStringLiteral("2024年6月8日星期六");
    QTest::newRow("long date, short time")
        << ChineseDates::longDateShortTime(saturdayAfternoon) << QStringLiteral("2024年6月8日星期六 14:05");
    QTest::newRow("short time, morning") << ChineseDates::shortTime(morning.time()) << QStringLiteral("09:41");
    QTest::newRow("last sync in the settings")
        << SettingsModel::formatSyncTime(Timestamp::fromDateTime(morning)) << QStringLiteral("2026年12月16日 09:41");
}

void tst_ChineseDates::formats()
{
    QFETCH(QString, shown);
    QFETCH(QString, expected);
    QCOMPARE(shown, expected);
}

void tst_ChineseDates::entryDetailDates()
{
    VaultEntry entry;
    entry.title = QStringLiteral("GitHub");
    entry.createdAt = Timestamp::fromDateTime(saturdayAfternoon);
    // Three days after Saturday 8 June is Tuesday 11 June, so the two lines can't pass by showing
    // the same date.
    entry.updatedAt = Timestamp::fromDateTime(saturdayAfternoon.addDays(3));
    const EntryDetailModel detail(entry);
    // The creation line carries the date alone; the update line adds the time.
    QCOMPARE(detail.createdLine(), QStringLiteral("创建于 2024年6月8日星期六"));
    QCOMPARE(detail.updatedLine(), QStringLiteral("更新于 2024年6月11日星期二 14:05"));
}

QTEST_MAIN(tst_ChineseDates)
#include "tst_ChineseDates.moc"
