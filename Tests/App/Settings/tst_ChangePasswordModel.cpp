// The master password change without a display, over a real opened vault: the enabling rule, the
// mismatch, a change that succeeds (and is asked to sync) and one that fails.
#include "SettingsFixture.h"
#include "Views/Settings/ChangePasswordModel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Returns an empty array both when the folder does not hold exactly one vault and when that vault
// cannot be read. Callers compare whole files, so any rewrite of the vault shows up, even one that
// leaves its entries the same.
QByteArray vaultFile(SettingsFixture &fixture)
{
    // The fixture holds one vault.
    const QDir folder(fixture.app.vaultFolder());
    const QStringList vaults = folder.entryList({QStringLiteral("*.vault")}, QDir::Files);
    if (vaults.size() != 1)
        return {};
    QFile file(folder.filePath(vaults.constFirst()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Tells whether a password opens a vault now. It locks first, so the answer comes from a fresh
// unlock and not from a session that is already open. This changes the fixture: the earlier
// session is gone afterwards, so call it only once the checks on the open vault are done.
bool opens(SettingsFixture &fixture, const QString &password)
{
    fixture.manager().lock();
    const auto opened = await(fixture.manager().unlock(password));
    return opened.has_value();
}

} // namespace

class tst_ChangePasswordModel : public QObject
{
    Q_OBJECT

private slots:
    void buttonNeedsFourCharacters_data();
    void buttonNeedsFourCharacters();
    void strengthMeterFollowsTheNewPassword();
    void mismatchStopsBeforeTheManager();
    void changeSucceedsClosesAndSchedulesASync();
    void failedChangeKeepsTheScreen();
    void anotherVaultsPasswordIsRefused_data();
    void anotherVaultsPasswordIsRefused();
};

void tst_ChangePasswordModel::buttonNeedsFourCharacters_data()
{
    // Each row's text goes into both fields, so the two always match and only the length rule
    // decides.
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("empty") << QString() << false;
    QTest::newRow("three") << QStringLiteral("abc") << false;
    QTest::newRow("four") << QStringLiteral("abcd") << true;
    QTest::newRow("four blanks") << QStringLiteral("    ") << true; // never trimmed
    // Four accented letters written with combining marks: eight code units, four characters.
    QTest::newRow("combining marks") << QStringLiteral("e\u0301e\u0301e\u0301e\u0301") << true;
    // Three flags: six code points, twelve code units, three characters.
    QTest::newRow("three flags") << QStringLiteral("🇨🇳🇩🇪🇫🇷") << false;
    // The family is three emoji held together by two joiners: five code points and eight code
    // units, but one character. With "abc" that makes four, just enough.
    QTest::newRow("family emoji and three letters") << QStringLiteral("👨‍👩‍👧abc") << true;
}

void tst_ChangePasswordModel::buttonNeedsFourCharacters()
{
    QFETCH(QString, password);
    AppFixture app;
    // This test neither adds nor unlocks a vault: the enabling rule is read from the two typed
    // texts alone.
    ChangePasswordModel model(app.start());
    model.setNewPassword(password);
    model.setConfirm(password);
    QTEST(model.canChange(), "enabled");
}

void tst_ChangePasswordModel::strengthMeterFollowsTheNewPassword()
{
    AppFixture app;
    ChangePasswordModel model(app.start());
    QVERIFY(!model.showStrengthMeter());
    model.setConfirm(QStringLiteral("abc"));
    QVERIFY(!model.showStrengthMeter()); // only the new password counts

    model.setNewPassword(QStringLiteral("Tr0ub4dor&3-horse"));
    QVERIFY(model.showStrengthMeter());
    QCOMPARE(model.passwordStrength()->password(), QStringLiteral("Tr0ub4dor&3-horse"));

    // The confirmation still holds "abc" here, so the meter has to go because the new password is
    // empty, not because both fields are.
    model.setNewPassword(QString());
    QVERIFY(!model.showStrengthMeter());
    QCOMPARE(model.passwordStrength()->litSegments(), 0);
}

void tst_ChangePasswordModel::mismatchStopsBeforeTheManager()
{
    SettingsFixture fixture;
    const QByteArray before = vaultFile(fixture);
    ChangePasswordModel model(fixture.state());
    // The spy would also catch a run that started and ended inside change(), which working() alone
    // could not show afterwards.
    QSignalSpy working(&model, &ChangePasswordModel::workingChanged);
    model.setNewPassword(QStringLiteral("new-pass-1"));
    model.setConfirm(QStringLiteral("new-pass-2"));

    model.change();

    QCOMPARE(model.errorMessage(), std::optional(QStringLiteral("两次输入不一致")));
    QVERIFY(!model.working());
    QVERIFY(working.isEmpty());
    // Keeps the event loop turning for a while, so that a change started in the background by
    // mistake would have time to reach the file before the bytes are compared.
    QTest::qWait(300);
    QCOMPARE(vaultFile(fixture), before);

    // Canonically equal but not the same text: still a mismatch, since only exact text is compared.
    model.setNewPassword(QStringLiteral("caf\u00e9"));
    // Five code units against the four above. Both texts count as four characters, so the length
    // rule lets them through and only the comparison can stop the change.
    model.setConfirm(QStringLiteral("cafe\u0301"));
    model.change();
    QCOMPARE(model.errorMessage(), std::optional(QStringLiteral("两次输入不一致")));
    QVERIFY(!model.working());
}

void tst_ChangePasswordModel::changeSucceedsClosesAndSchedulesASync()
{
    SettingsFixture fixture;
    // A sync can be scheduled only with settings in place; the syncPending() check further down
    // depends on this.
    fixture.configure(SettingsFixture::configured());
    ChangePasswordModel model(fixture.state());
    QSignalSpy closed(&model, &ChangePasswordModel::closed);
    model.setNewPassword(QStringLiteral("new-pass-1"));
    model.setConfirm(QStringLiteral("typo"));
    // The mismatch puts an error line up on purpose. Without it the real change below would have
    // nothing to clear, and errorSeen would stay empty.
    model.change();
    QVERIFY(model.errorMessage());

    model.setConfirm(QStringLiteral("new-pass-1"));
    // Followed through the signals: a one-round derivation may finish before change() returns.
    QList<bool> workingSeen;
    QList<QVariantList> errorSeen; // {shown, while working}
    // Starts as true so that the test also fails if the handler never runs while the model is
    // working.
    bool couldChangeWhileWorking = true;
    connect(&model, &ChangePasswordModel::workingChanged, &model, [&] {
        workingSeen.append(model.working());
        if (model.working())
            couldChangeWhileWorking = model.canChange();
    });
    connect(&model, &ChangePasswordModel::errorMessageChanged, &model, [&] {
        errorSeen.append({model.errorMessage().has_value(), model.working()});
    });
    model.change();
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 30000);
    QCOMPARE(workingSeen, (QList<bool> {true, false}));
    QVERIFY(!couldChangeWhileWorking);
    QCOMPARE(errorSeen, (QList<QVariantList> {{false, true}})); // the error line goes as soon as the change starts
    QVERIFY(!model.working());
    QVERIFY(!model.errorMessage());
    // After the edit delay, like any other change of the vault.
    QVERIFY(fixture.state().syncPending());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.app.sync->runs, 1, 10000);

    // The old password is tried before the new one, and both only after the sync has run, because
    // opens() locks the vault each time.
    QVERIFY(!opens(fixture, SettingsFixture::password));
    QVERIFY(opens(fixture, QStringLiteral("new-pass-1")));
}

void tst_ChangePasswordModel::failedChangeKeepsTheScreen()
{
    SettingsFixture fixture;
    // Sync is configured here too. Otherwise the check that none is pending would hold whether or
    // not a failed change schedules one.
    fixture.configure(SettingsFixture::configured());
    ChangePasswordModel model(fixture.state());
    QSignalSpy closed(&model, &ChangePasswordModel::closed);
    QSignalSpy working(&model, &ChangePasswordModel::workingChanged);
    model.setNewPassword(QStringLiteral("new-pass-1"));
    model.setConfirm(QStringLiteral("new-pass-1"));

    model.change();
    fixture.manager().lock(); // while the new key wrapping is derived

    // Two signals mean that work went on and then off again. Waiting only for working() to be
    // false could not tell a finished run from one that never began.
    QTRY_COMPARE_WITH_TIMEOUT(working.size(), 2, 30000);
    QVERIFY(!model.working());
    QCOMPARE(model.errorMessage(), std::optional(QStringLiteral("保险库在操作期间已被锁定或切换")));
    // Both texts stay in the fields after a failure, so the user can try again without retyping
    // them.
    QCOMPARE(model.newPassword(), QStringLiteral("new-pass-1"));
    QCOMPARE(model.confirm(), QStringLiteral("new-pass-1"));
    QVERIFY(closed.isEmpty());
    QVERIFY(!fixture.state().syncPending());
    // The old password still opening the vault shows that the interrupted change did not replace
    // the stored key wrapping.
    QVERIFY(opens(fixture, SettingsFixture::password));
}

void tst_ChangePasswordModel::anotherVaultsPasswordIsRefused_data()
{
    // Says which of the two vaults is open; the password typed is then the one that belongs to the
    // other.
    QTest::addColumn<bool>("fromReal");
    QTest::newRow("decoy password in the real vault") << true;
    QTest::newRow("real password in the decoy vault") << false;
}

void tst_ChangePasswordModel::anotherVaultsPasswordIsRefused()
{
    QFETCH(bool, fromReal);
    const QString realPassword = QStringLiteral("real-pass");
    const QString decoyPassword = QStringLiteral("decoy-pass");
    AppFixture fixture;
    const QUuid realID = fixture.addQuickVault(realPassword);
    const QUuid decoyID = fixture.addQuickVault(decoyPassword);
    fixture.start();
    fixture.unlock(fromReal ? realPassword : decoyPassword);
    ChangePasswordModel model(*fixture.appState);
    QSignalSpy closed(&model, &ChangePasswordModel::closed);
    QSignalSpy working(&model, &ChangePasswordModel::workingChanged);
    const QString taken = fromReal ? decoyPassword : realPassword;
    model.setNewPassword(taken);
    model.setConfirm(taken);

    model.change();
    QTRY_COMPARE_WITH_TIMEOUT(working.size(), 2, 30000);
    // One wording, whichever vault is open: nothing hints at the other vault.
    QCOMPARE(model.errorMessage(), std::optional(QStringLiteral("这个密码不能使用，请换一个")));
    QVERIFY(closed.isEmpty());
    QVERIFY(!fixture.appState->syncPending());

    // Each password still opens its own vault.
    fixture.manager().lock();
    fixture.unlock(realPassword);
    // The ID is compared because a successful unlock alone would not show which of the two vaults
    // had opened.
    QCOMPARE(fixture.manager().vaultID(), realID);
    fixture.manager().lock();
    fixture.unlock(decoyPassword);
    QCOMPARE(fixture.manager().vaultID(), decoyID);
}

// Runs on a core application without a GUI. That is enough for these models and still gives the
// event loop that the waits and the delayed sync need.
QTEST_GUILESS_MAIN(tst_ChangePasswordModel)
#include "tst_ChangePasswordModel.moc"
