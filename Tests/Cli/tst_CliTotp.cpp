/*
 * Asks the tool for codes from one vault with three entries: one with the RFC secret, one without
 * a secret and one with an unreadable secret. The tests only read the vault, so they share it. A
 * fixed --at time takes the clock out of the result, which makes codes and remaining seconds exact
 * values.
 */
#include "CliFixture.h"
#include "ManagerFixture.h"
#include "TestEntries.h"

#include <QJsonObject>
#include <QtTest>

using namespace CliFixture;
using namespace Qt::StringLiterals;

namespace {
const QString password = u"totp password"_s;
// RFC 6238 appendix B: the SHA-1 seed "12345678901234567890" in Base32.
const QString rfcSecret = u"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"_s;
} // namespace

// One-time codes at fixed times, against the published RFC 6238 SHA-1 vectors.
class tst_CliTotp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void codesMatchTheRfcVectors_data();
    void codesMatchTheRfcVectors();
    void textFormShowsCodeAndSecondsLeft();
    void refuses_data();
    void refuses();

private:
    // Adds the command name in front and supplies the vault password, so the tests list just the
    // arguments that matter to them.
    Result totp(const QStringList &arguments) const
    {
        return runIn(m_folder.path(), QStringList {u"totp"_s} + arguments, lines({password}));
    }

    ManagerFixture::Folder m_folder;
};

void tst_CliTotp::initTestCase()
{
    VaultEntry rfc = TestEntries::make(u"RFC"_s);
    rfc.totpSecret = rfcSecret;
    VaultEntry none = TestEntries::make(u"No codes"_s);
    VaultEntry broken = TestEntries::make(u"Broken"_s);
    // Base32 uses A to Z and 2 to 7, so the digits 0 and 1 make this secret undecodable.
    broken.totpSecret = u"NOT BASE32 01"_s;
    ManagerFixture::writeQuickVault(*m_folder.store, password, {rfc, none, broken});
}

void tst_CliTotp::codesMatchTheRfcVectors_data()
{
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("remaining");

    // The remaining seconds are 30 - time % 30: 59 % 30 is 29, which leaves 1. At 1234567890 a new
    // period has just begun, so the full 30 remain and not 0.
    QTest::newRow("59") << qint64(59) << u"94287082"_s << 1;
    QTest::newRow("1111111109") << qint64(1111111109) << u"07081804"_s << 1;
    QTest::newRow("1111111111") << qint64(1111111111) << u"14050471"_s << 29;
    QTest::newRow("1234567890") << qint64(1234567890) << u"89005924"_s << 30;
    QTest::newRow("2000000000") << qint64(2000000000) << u"69279037"_s << 10;
    // Does not fit in 32 bits, so the time has to be handled as a 64-bit number throughout.
    QTest::newRow("20000000000") << qint64(20000000000) << u"65353130"_s << 10;
}

void tst_CliTotp::codesMatchTheRfcVectors()
{
    QFETCH(qint64, time);
    QFETCH(QString, code);
    QFETCH(int, remaining);

    const Result eight = totp({u"RFC"_s, u"--at"_s, QString::number(time), u"--digits"_s, u"8"_s, u"--json"_s});
    CLI_VERIFY_EXIT(eight, 0);
    // Compares the whole object, so an extra field fails too. The code is a string, because
    // 07081804 would lose its leading zero as a number.
    QCOMPARE(eight.json().object(), (QJsonObject {{u"code"_s, code}, {u"remaining"_s, remaining}}));

    // What the application shows: six digits, the last six of the published code.
    const Result six = totp({u"RFC"_s, u"--at"_s, QString::number(time), u"--json"_s});
    CLI_VERIFY_EXIT(six, 0);
    // Fewer digits means cutting from the left: 94287082 becomes 287082.
    QCOMPARE(six.json().object().value(u"code"_s).toString(), code.right(6));
}

void tst_CliTotp::textFormShowsCodeAndSecondsLeft()
{
    // Also covers the --at=59 spelling and the default of six digits.
    const Result shown = totp({u"RFC"_s, u"--at=59"_s});
    CLI_VERIFY_EXIT(shown, 0);
    QCOMPARE(shown.outText(), u"287082\t还剩 1 秒\n"_s);
}

void tst_CliTotp::refuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");

    // The exit codes separate the causes: 5 for an entry that cannot give a code, 3 for an entry
    // that does not exist, 1 for unusable arguments.
    QTest::newRow("entry without a secret") << QStringList {u"No codes"_s} << 5;
    QTest::newRow("secret that is not Base32") << QStringList {u"Broken"_s} << 5;
    QTest::newRow("unknown entry") << QStringList {u"Missing"_s} << 3;
    QTest::newRow("ten digits") << QStringList {u"RFC"_s, u"--digits"_s, u"10"_s} << 1;
    QTest::newRow("negative time") << QStringList {u"RFC"_s, u"--at"_s, u"-1"_s} << 1;
    QTest::newRow("time that is no number") << QStringList {u"RFC"_s, u"--at"_s, u"noon"_s} << 1;
}

void tst_CliTotp::refuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    const Result refused = totp(arguments);
    CLI_VERIFY_EXIT(refused, exitCode);
    // Nothing may appear on standard output, or a script could take an error text for a code.
    QVERIFY(refused.out.isEmpty());
    QVERIFY(!refused.err.isEmpty());
}

QTEST_GUILESS_MAIN(tst_CliTotp)
#include "tst_CliTotp.moc"
