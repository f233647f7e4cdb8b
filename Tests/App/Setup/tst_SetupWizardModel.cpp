/*
 * Walks the setup wizard through its pages: start() leads from the welcome page to the master
 * password, advanceFromRealPassword() on to the decoy password, and createVaults() to the progress
 * page. A check that fails keeps the wizard on its page with a message, while a creation that
 * fails brings it back to the decoy page. Creation goes on after createVaults() has returned, so
 * the cases that start it wait for either the wizard's step or the vault manager's phase to
 * change. Success shows in the manager, which goes from needsSetup to locked. Each case has its
 * own fixture and so its own vault folder.
 */
#include "AppFixture.h"
#include "TestEntries.h"
#include "Views/Components/StrengthMeterModel.h"
#include "Views/Setup/SetupWizardModel.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using Step = SetupWizardModel::Step;
using Phase = VaultManager::Phase;

// The wizard's model without a display, over an AppState on a temporary folder.
class tst_SetupWizardModel : public QObject
{
    Q_OBJECT

private slots:
    void startsOnTheWelcomePage();
    void masterPasswordChecks_data();
    void masterPasswordChecks();
    void advancingClearsTheEarlierMessage();
    void decoyPasswordChecks_data();
    void decoyPasswordChecks();
    void theErrorStaysWhileTheFieldsAreEdited();
    void theMeterFollowsTheMasterPassword();
    void setupCreatesBothVaults_data();
    void setupCreatesBothVaults();
    void aFailedSetupReturnsToTheDecoyPage();
    void aFailedSampleListCreatesNothing();

private:
    // A wizard on the decoy page with the master password already accepted.
    static void toDecoyPage(SetupWizardModel &wizard, const QString &realPassword);
    static bool waitForSetupToEnd(SetupWizardModel &wizard, const VaultManager &manager);
};

// realPassword has to pass the wizard's own checks, so it needs at least four characters. A failed
// QCOMPARE returns from this helper only: the case is marked as failed but carries on.
void tst_SetupWizardModel::toDecoyPage(SetupWizardModel &wizard, const QString &realPassword)
{
    wizard.start();
    wizard.setRealPassword(realPassword);
    wizard.setRealConfirm(realPassword);
    wizard.advanceFromRealPassword();
    QCOMPARE(wizard.step(), Step::decoyPassword);
}

// Call it only once createVaults() has accepted the passwords. On any page other than the progress
// page the second condition holds at once and nothing is waited for. Returns false when neither
// end is reached within 60 seconds.
bool tst_SetupWizardModel::waitForSetupToEnd(SetupWizardModel &wizard, const VaultManager &manager)
{
    // Success leaves the wizard on the progress page and the manager locked; failure goes back.
    return QTest::qWaitFor([&] { return manager.phase() == Phase::locked || wizard.step() != Step::creating; }, 60000);
}

void tst_SetupWizardModel::startsOnTheWelcomePage()
{
    AppFixture fixture;
    SetupWizardModel wizard(fixture.start());

    QCOMPARE(wizard.step(), Step::welcome);
    QVERIFY(wizard.showsStepIndicator());
    QVERIFY(wizard.realPassword().isEmpty() && wizard.realConfirm().isEmpty());
    QVERIFY(wizard.decoyPassword().isEmpty() && wizard.decoyConfirm().isEmpty());
    QVERIFY(!wizard.hasError());
    // The sample entries are on by default. aFailedSampleListCreatesNothing() depends on this, as
    // it never sets the switch.
    QVERIFY(wizard.includeDecoySamples());
    QVERIFY(!wizard.canContinue());
    QVERIFY(!wizard.canCreate());

    wizard.advanceFromRealPassword(); // not on that page yet
    QCOMPARE(wizard.step(), Step::welcome);
    wizard.start();
    QCOMPARE(wizard.step(), Step::realPassword);
}

// The length is checked before the repetition, so "abc" with "xyz" is reported as too short.
// Length means characters as the user sees them: three emoji are too short although
// QString::size() gives 6. The two fields are compared without trimming, but accents count as
// equal whether they are one code point or a letter with a combining mark.
void tst_SetupWizardModel::masterPasswordChecks_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("error"); // empty: on to the decoy page

    const QString tooShort = QStringLiteral("密码至少 4 位（建议 8 位以上）");
    const QString mismatch = QStringLiteral("两次输入不一致");
    QTest::newRow("3 characters, repetition differs: length first") << u"abc"_s << u"xyz"_s << tooShort;
    QTest::newRow("3 characters") << u"abc"_s << u"abc"_s << tooShort;
    QTest::newRow("exactly 4") << u"abcd"_s << u"abcd"_s << QString();
    QTest::newRow("empty repetition") << u"abcdefgh"_s << u""_s << mismatch;
    QTest::newRow("never trimmed") << u"abcd "_s << u"abcd"_s << mismatch;
    QTest::newRow("4 Chinese characters") << u"密码密码"_s << u"密码密码"_s << QString();
    QTest::newRow("3 emoji are 6 UTF-16 units") << u"🔑🔑🔑"_s << u"🔑🔑🔑"_s << tooShort;
    QTest::newRow("4 emoji") << u"🔑🎭🔒✨"_s << u"🔑🎭🔒✨"_s << QString();
    // The second spelling has one code unit more than a composed "é" needs, so a plain QString
    // comparison would report a mismatch.
    QTest::newRow("composed and decomposed accents") << u"café"_s << u"cafe\u0301"_s << QString();
}

void tst_SetupWizardModel::masterPasswordChecks()
{
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(QString, error);
    AppFixture fixture;
    SetupWizardModel wizard(fixture.start());
    wizard.start();

    wizard.setRealPassword(password);
    wizard.setRealConfirm(confirm);
    // The button needs only something in the password field. It is enabled even for three
    // characters or an empty repetition, and the checks run when the user goes on.
    QVERIFY(wizard.canContinue());
    wizard.advanceFromRealPassword();

    QCOMPARE(wizard.errorMessage(), error);
    QCOMPARE(wizard.step(), error.isEmpty() ? Step::decoyPassword : Step::realPassword);
    QCOMPARE(wizard.realPassword(), password); // kept exactly as typed
}

void tst_SetupWizardModel::advancingClearsTheEarlierMessage()
{
    AppFixture fixture;
    SetupWizardModel wizard(fixture.start());
    wizard.start();
    wizard.setRealPassword(QStringLiteral("abcdefgh"));
    // The repetition is still empty, which is a mismatch and leaves a message for the second
    // attempt to clear.
    wizard.advanceFromRealPassword();
    QCOMPARE(wizard.errorMessage(), QStringLiteral("两次输入不一致"));

    wizard.setRealConfirm(QStringLiteral("abcdefgh"));
    wizard.advanceFromRealPassword();
    QCOMPARE(wizard.step(), Step::decoyPassword);
    QVERIFY(!wizard.hasError());
}

// The checks run in a fixed order: length, repetition, then difference from the master password.
// The master password with an empty repetition therefore gets the message about the repetition.
void tst_SetupWizardModel::decoyPasswordChecks_data()
{
    QTest::addColumn<QString>("decoy");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("error");

    // The master password is "master-pass".
    QTest::newRow("3 characters") << u"abc"_s << u"abc"_s << u"迷惑密码至少 4 位"_s;
    QTest::newRow("3 characters, repetition differs: length first") << u"abc"_s << u"abd"_s << u"迷惑密码至少 4 位"_s;
    QTest::newRow("repetition differs") << u"decoy-one"_s << u"decoy-two"_s << u"两次输入不一致"_s;
    QTest::newRow("same as master, repetition differs: repetition first")
        << u"master-pass"_s << u""_s << u"两次输入不一致"_s;
    QTest::newRow("same as master") << u"master-pass"_s << u"master-pass"_s << u"迷惑密码必须与主密码不同"_s;
}

void tst_SetupWizardModel::decoyPasswordChecks()
{
    QFETCH(QString, decoy);
    QFETCH(QString, confirm);
    QFETCH(QString, error);
    AppFixture fixture;
    SetupWizardModel wizard(fixture.start());
    toDecoyPage(wizard, QStringLiteral("master-pass"));

    wizard.setDecoyPassword(decoy);
    wizard.setDecoyConfirm(confirm);
    // As on the page before, the button does not wait for the repetition: the row with an empty
    // one can still press it.
    QVERIFY(wizard.canCreate());
    wizard.createVaults();

    // Compared without waiting: a refused password is reported within createVaults(), before any
    // creation starts. The manager therefore still needs its setup.
    QCOMPARE(wizard.errorMessage(), error);
    QCOMPARE(wizard.step(), Step::decoyPassword);
    QCOMPARE(fixture.manager().phase(), Phase::needsSetup);
}

void tst_SetupWizardModel::theErrorStaysWhileTheFieldsAreEdited()
{
    AppFixture fixture;
    SetupWizardModel wizard(fixture.start());
    // Canonically equivalent to the master password: the same password for the user.
    toDecoyPage(wizard, QStringLiteral("Ångström"));
    // "Å" and "ö" are written here as a letter with a combining mark, 10 code units against 8 in
    // the composed spelling. Compared unit by unit the two would differ, and both vaults would end
    // up with what the user sees as one password.
    wizard.setDecoyPassword(QStringLiteral("A\u030Angstro\u0308m"));
    wizard.setDecoyConfirm(QStringLiteral("A\u030Angstro\u0308m"));
    wizard.createVaults();
    QCOMPARE(wizard.errorMessage(), QStringLiteral("迷惑密码必须与主密码不同"));

    // The new text would no longer cause this message. It still stays, because the checks run
    // again only on the next createVaults().
    wizard.setDecoyPassword(QStringLiteral("something else"));
    wizard.setDecoyConfirm(QString());
    wizard.setIncludeDecoySamples(false);
    QCOMPARE(wizard.errorMessage(), QStringLiteral("迷惑密码必须与主密码不同"));
}

// The meter is hidden while the field is empty and appears with the first text. Its own model must
// receive the password on every change; this one, 16 characters of four kinds, lights five
// segments.
void tst_SetupWizardModel::theMeterFollowsTheMasterPassword()
{
    AppFixture fixture;
    SetupWizardModel wizard(fixture.start());
    wizard.start();
    QVERIFY(!wizard.showsStrength());

    wizard.setRealPassword(QStringLiteral("Abcdefgh1234!@#x"));
    QVERIFY(wizard.showsStrength());
    QCOMPARE(wizard.realPasswordStrength()->password(), QStringLiteral("Abcdefgh1234!@#x"));
    QCOMPARE(wizard.realPasswordStrength()->litSegments(), 5);
}

void tst_SetupWizardModel::setupCreatesBothVaults_data()
{
    QTest::addColumn<bool>("samples");
    QTest::newRow("with sample entries") << true;
    QTest::newRow("switch off: an empty decoy") << false;
}

void tst_SetupWizardModel::setupCreatesBothVaults()
{
    QFETCH(bool, samples);
    AppFixture fixture;
    SetupWizardModel wizard(fixture.start());
    const QList<VaultEntry> sampleEntries {TestEntries::make(QStringLiteral("GitHub")),
                                           TestEntries::make(QStringLiteral("Netflix"))};
    int generated = 0;
    // Replaces the generator with a fixed list and counts the calls. The source has to be set
    // before createVaults(), which is what asks it.
    wizard.setDecoyEntrySource([&](Timestamp now) {
        ++generated;
        // The lambda has to return a value, and QCOMPARE contains a plain return that would not
        // compile in it. qFatal() ends the whole test program instead.
        if (now != fixture.clock.now())
            qFatal("the sample entries must be dated with the current time");
        return std::expected<QList<VaultEntry>, GeneratorError>(sampleEntries);
    });
    toDecoyPage(wizard, QStringLiteral("real password"));
    wizard.setDecoyPassword(QStringLiteral("decoy password"));
    wizard.setDecoyConfirm(QStringLiteral("decoy password"));
    wizard.setIncludeDecoySamples(samples);

    wizard.createVaults();
    QCOMPARE(wizard.step(), Step::creating);
    QVERIFY(!wizard.showsStepIndicator());
    wizard.createVaults(); // the progress page has no controls; nothing starts twice
    QVERIFY(waitForSetupToEnd(wizard, fixture.manager()));

    QCOMPARE(fixture.manager().phase(), Phase::locked);
    QCOMPARE(wizard.step(), Step::creating); // the root view moves on, not the wizard
    QVERIFY(!wizard.hasError());
    // With the switch off the source is not asked at all. With it on, the count of 1 also shows
    // that the second createVaults() did not start another creation.
    QCOMPARE(generated, samples ? 1 : 0);

    // Exactly one vault opens with each password; the decoy holds the samples or nothing.
    const QList<QUuid> ids = fixture.appState->vaultManager()->store()->listVaultIDs();
    QCOMPARE(ids.size(), 2);
    QList<QList<VaultEntry>> decoyContents;
    int realOpened = 0;
    for (const QUuid &id : ids) {
        const auto store = fixture.appState->vaultManager()->store();
        // The IDs do not tell which vault is which, so each file is tried with the decoy password
        // first and then with the real one. A file that opens with neither is counted nowhere, so
        // two files with one hit each mean that every password opens exactly one vault.
        if (auto decoy = ManagerFixture::openFile(*store, id, QStringLiteral("decoy password")))
            decoyContents.append(decoy->payload.entries);
        else if (ManagerFixture::openFile(*store, id, QStringLiteral("real password")))
            ++realOpened;
    }
    QCOMPARE(realOpened, 1);
    QCOMPARE(decoyContents.size(), 1);
    // Two entries with the samples, none without them.
    QCOMPARE(decoyContents.constFirst().size(), samples ? sampleEntries.size() : 0);
}

void tst_SetupWizardModel::aFailedSetupReturnsToTheDecoyPage()
{
    AppFixture fixture;
    SetupWizardModel wizard(fixture.start());
    toDecoyPage(wizard, QStringLiteral("real password"));
    wizard.setDecoyPassword(QStringLiteral("decoy password"));
    wizard.setDecoyConfirm(QStringLiteral("decoy password"));
    wizard.setIncludeDecoySamples(false);
    // The folder goes away after start-up: the vaults are derived but cannot be written.
    QVERIFY(QDir(fixture.vaultFolder()).removeRecursively());

    wizard.createVaults();
    QVERIFY(waitForSetupToEnd(wizard, fixture.manager()));

    // The wizard goes back one page and not to the start. All four password fields and the switch
    // keep their values, so the user can try again without typing anything.
    QCOMPARE(wizard.step(), Step::decoyPassword);
    QVERIFY2(wizard.errorMessage().startsWith(QStringLiteral("创建失败：")), qPrintable(wizard.errorMessage()));
    // The prefix alone would not tell the user what went wrong, so a description has to follow it.
    QVERIFY(wizard.errorMessage().size() > QStringLiteral("创建失败：").size());
    QCOMPARE(wizard.realPassword(), QStringLiteral("real password"));
    QCOMPARE(wizard.realConfirm(), QStringLiteral("real password"));
    QCOMPARE(wizard.decoyPassword(), QStringLiteral("decoy password"));
    QCOMPARE(wizard.decoyConfirm(), QStringLiteral("decoy password"));
    QVERIFY(!wizard.includeDecoySamples());
    QCOMPARE(fixture.manager().phase(), Phase::needsSetup);
}

// The samples are needed for the decoy vault only, but when they fail the real vault must not be
// written either. A single vault left in the folder would be a half-finished setup.
void tst_SetupWizardModel::aFailedSampleListCreatesNothing()
{
    AppFixture fixture;
    SetupWizardModel wizard(fixture.start());
    wizard.setDecoyEntrySource([](Timestamp) {
        return std::expected<QList<VaultEntry>, GeneratorError>(std::unexpected(GeneratorError::randomSourceFailed));
    });
    toDecoyPage(wizard, QStringLiteral("real password"));
    wizard.setDecoyPassword(QStringLiteral("decoy password"));
    wizard.setDecoyConfirm(QStringLiteral("decoy password"));

    wizard.createVaults();
    // Returns at once if the source's error has already brought the wizard back within
    // createVaults(), and otherwise waits for it.
    QVERIFY(waitForSetupToEnd(wizard, fixture.manager()));

    QCOMPARE(wizard.step(), Step::decoyPassword);
    QVERIFY(wizard.errorMessage().startsWith(QStringLiteral("创建失败：")));
    // Asks the store itself, as the wizard's step and message would look the same with a vault
    // left behind.
    QVERIFY(fixture.appState->vaultManager()->store()->listVaultIDs().isEmpty());
}

QTEST_GUILESS_MAIN(tst_SetupWizardModel)
#include "tst_SetupWizardModel.moc"
