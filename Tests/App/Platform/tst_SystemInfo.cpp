/*
 * Checks how a display name for the computer is taken from the text of a machine-info file, and
 * what replaces it when the text yields none. One test hands bytes straight to prettyHostName; the
 * other writes them to a temporary file and gives deviceName its path and a host name. Both run
 * once per row of their _data function and fetch the columns by the names declared there.
 */
#include "Platform/SystemInfo.h"

#include <QTemporaryDir>
#include <QTest>

class tst_SystemInfo : public QObject
{
    Q_OBJECT

private slots:
    void prettyHostName_data();
    void prettyHostName();
    void deviceNameFallsBack_data();
    void deviceNameFallsBack();
};

void tst_SystemInfo::prettyHostName_data()
{
    QTest::addColumn<QByteArray>("machineInfo");
    QTest::addColumn<QString>("expected"); // empty: none

    QTest::newRow("double quotes") << QByteArray("PRETTY_HOSTNAME=\"Anna's Laptop\"\n")
                                   << QStringLiteral("Anna's Laptop");
    QTest::newRow("single quotes") << QByteArray("PRETTY_HOSTNAME='Büro \"Mitte\"'\n")
                                   << QStringLiteral("Büro \"Mitte\"");
    QTest::newRow("unquoted") << QByteArray("PRETTY_HOSTNAME=studio\n") << QStringLiteral("studio");
    // With the C++ escapes resolved, the value reads "Say \"hi\" \\o/" between its quotes, so one
    // backslash of each pair must go. No line feed follows it: the last line counts without one.
    QTest::newRow("escapes") << QByteArray("PRETTY_HOSTNAME=\"Say \\\"hi\\\" \\\\o/\"")
                             << QStringLiteral("Say \"hi\" \\o/");
    QTest::newRow("UTF-8") << QByteArray("PRETTY_HOSTNAME=\"小明的电脑\"") << QStringLiteral("小明的电脑");
    QTest::newRow("among other keys") << QByteArray(
        "# comment\nCHASSIS=laptop\n  PRETTY_HOSTNAME=\"Mac Pro\"\nDEPLOYMENT=x\n")
                                      << QStringLiteral("Mac Pro");
    QTest::newRow("the last assignment wins")
        << QByteArray("PRETTY_HOSTNAME=old\nPRETTY_HOSTNAME=new\n") << QStringLiteral("new");
    QTest::newRow("empty value") << QByteArray("PRETTY_HOSTNAME=\"\"\n") << QString();
    QTest::newRow("blank value") << QByteArray("PRETTY_HOSTNAME=\"   \"\n") << QString();
    QTest::newRow("absent") << QByteArray("CHASSIS=desktop\n") << QString();
    QTest::newRow("a similar key") << QByteArray("NOT_PRETTY_HOSTNAME=x\n") << QString();
}

void tst_SystemInfo::prettyHostName()
{
    QFETCH(QByteArray, machineInfo);
    QFETCH(QString, expected);
    const auto name = SystemInfo::prettyHostName(machineInfo);
    // An empty expectation wants an optional without a value; one holding an empty string would
    // fail here.
    if (expected.isEmpty())
        QVERIFY(!name);
    else
        QCOMPARE(name.value_or(QStringLiteral("<none>")), expected);
}

void tst_SystemInfo::deviceNameFallsBack_data()
{
    QTest::addColumn<QByteArray>("machineInfo"); // null: no file
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("expected");

    QTest::newRow("pretty name") << QByteArray("PRETTY_HOSTNAME=\"Work Mac\"\n") << QStringLiteral("box")
                                 << QStringLiteral("Work Mac");
    QTest::newRow("file without one") << QByteArray("CHASSIS=vm\n") << QStringLiteral("box") << QStringLiteral("box");
    // QByteArray() is null, which QByteArray("") is not, so the test writes no file for this row.
    QTest::newRow("no file") << QByteArray() << QStringLiteral("box") << QStringLiteral("box");
    QTest::newRow("nothing at all") << QByteArray() << QString() << QStringLiteral("电脑");
}

void tst_SystemInfo::deviceNameFallsBack()
{
    QFETCH(QByteArray, machineInfo);
    QFETCH(QString, hostName);
    QFETCH(QString, expected);

    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("machine-info"));
    if (!machineInfo.isNull()) {
        // The QFile ends with this block, and its destructor flushes and closes it before
        // deviceName reads the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(machineInfo);
    }
    QCOMPARE(SystemInfo::deviceName(path, hostName), expected);
}

QTEST_GUILESS_MAIN(tst_SystemInfo)
#include "tst_SystemInfo.moc"
