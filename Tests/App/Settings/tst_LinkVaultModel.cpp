// The link step of the settings sheet without a display, over real vaults: when the row shows (never in either
// vault of a linked pair, so that it tells nothing of which one is open), and what typing a password does.
#include "ErrorText.h"
#include "SettingsFixture.h"
#include "Views/Settings/LinkVaultModel.h"
#include "Views/Settings/SettingsModel.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
const QString decoyPassword = QStringLiteral("decoy-pass");

void reopen(SettingsFixture &fixture, const QString &password)
{
    fixture.manager().lock();
    fixture.app.unlock(password);
}
} // namespace

class tst_LinkVaultModel : public QObject
{
    Q_OBJECT

private slots:
    void rowShowsOnlyForAnUnlinkedPair();
    void linkingHidesTheRowInBothVaults();
    void typedPasswordErrors_data();
    void typedPasswordErrors();
};

void tst_LinkVaultModel::rowShowsOnlyForAnUnlinkedPair()
{
    {
        SettingsFixture alone;
        QVERIFY(!SettingsModel(alone.state()).showsLinkRow());
    }
    SettingsFixture fixture(true, {decoyPassword});
    SettingsModel model(fixture.state());
    QSignalSpy rowChanged(&model, &SettingsModel::linkRowChanged);
    QVERIFY(model.showsLinkRow());
    fixture.manager().lock();
    QVERIFY(!model.showsLinkRow());
    QVERIFY(!rowChanged.isEmpty());
    // Before the link nothing tells the two vaults apart, so the row shows in either.
    fixture.app.unlock(decoyPassword);
    QVERIFY(model.showsLinkRow());
}

void tst_LinkVaultModel::linkingHidesTheRowInBothVaults()
{
    SettingsFixture fixture(true, {decoyPassword});
    fixture.configure(SettingsFixture::configured());
    SettingsModel settings(fixture.state());
    QSignalSpy rowChanged(&settings, &SettingsModel::linkRowChanged);
    LinkVaultModel model(fixture.state());
    QSignalSpy closed(&model, &LinkVaultModel::closed);
    QVERIFY(!model.canLink());
    model.setPassword(decoyPassword);
    QVERIFY(model.canLink());
    model.link();
    // The typed password goes at once; it is not kept for the screen.
    QVERIFY(model.password().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 30000);
    QVERIFY(!model.hasError());
    QVERIFY(!model.working());
    QVERIFY(!settings.showsLinkRow());
    QVERIFY(!rowChanged.isEmpty());
    // Both slots must reach the server: a sync follows, as after any edit.
    QVERIFY(fixture.state().syncPending());

    // The decoy, opened under pressure, shows no row either, and neither vault does after a restart of the screen.
    reopen(fixture, decoyPassword);
    QVERIFY(!settings.showsLinkRow());
    QVERIFY(!SettingsModel(fixture.state()).showsLinkRow());
    reopen(fixture, SettingsFixture::password);
    QVERIFY(!SettingsModel(fixture.state()).showsLinkRow());
}

void tst_LinkVaultModel::typedPasswordErrors_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::newRow("opens no vault") << QStringLiteral("no such pass") << LinkVaultModel::wrongPasswordText();
    QTest::newRow("opens the open vault") << SettingsFixture::password << LinkVaultModel::ownPasswordText();
    QTest::newRow("too short") << QStringLiteral("abc")
                               << ErrorText::describe(VaultManager::UnlockError::passwordTooShort);
}

void tst_LinkVaultModel::typedPasswordErrors()
{
    QFETCH(QString, typed);
    QFETCH(QString, message);
    SettingsFixture fixture(true, {decoyPassword});
    SettingsModel settings(fixture.state());
    LinkVaultModel model(fixture.state());
    QSignalSpy closed(&model, &LinkVaultModel::closed);
    model.setPassword(typed);
    model.link();
    QTRY_VERIFY_WITH_TIMEOUT(!model.working(), 30000);
    QCOMPARE(model.errorMessage(), std::optional(message));
    QVERIFY(closed.isEmpty());
    QVERIFY(settings.showsLinkRow());
    QVERIFY(!fixture.manager().openVaultLinked());
    QVERIFY(!fixture.state().syncPending());
    // A new attempt clears the line as it starts, and the right password then links.
    model.setPassword(decoyPassword);
    model.link();
    QVERIFY(!model.hasError());
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 30000);
    QVERIFY(!settings.showsLinkRow());
}

QTEST_GUILESS_MAIN(tst_LinkVaultModel)
#include "tst_LinkVaultModel.moc"
