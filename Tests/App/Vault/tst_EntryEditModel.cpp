/*
 * Exercises the form model behind the add and edit sheets by setting fields, calling save() or
 * cancel(), and reading the entry that the saved signal carries. A QSignalSpy takes the place of
 * whoever would store that entry, so no vault is involved. The spy has to be attached before the
 * call that emits, because it records nothing that happened earlier. A data-driven test takes its
 * rows from the slot with the same name plus _data. The last test drives the password generator
 * panel that the form opens and closes.
 */
#include "ManagerFixture.h"
#include "StubClipboard.h"
#include "TestEntries.h"
#include "Views/Vault/EntryEditModel.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// Later than the 1'700'000'000 given to the original in the edit test, so a save that stamped the
// current time there would show up as a difference.
constexpr double now = 1'750'000'000;

// Takes the first argument of the first emission. The spy must already hold one, since at(0) on an
// empty list is out of range; later emissions are ignored, so tests that care about the number
// check size() themselves.
VaultEntry savedEntry(const QSignalSpy &saved)
{
    return saved.at(0).at(0).value<VaultEntry>();
}
} // namespace

class tst_EntryEditModel : public QObject
{
    Q_OBJECT

private slots:
    void canSaveNeedsMoreThanSpacesAndTabs_data();
    void canSaveNeedsMoreThanSpacesAndTabs();
    void totpNormalisation_data();
    void totpNormalisation();
    void createSavesANewEntryOnce();
    void onlyTheTitleIsTrimmed();
    void editKeepsIdentityAndStamps();
    void editWithoutChangesSavesAnEqualEntry();
    void blankTotpFieldRemovesTheSecret();
    void cancelSavesNothing();
    void generatorFillsThePasswordAndStaysOpen();
};

void tst_EntryEditModel::canSaveNeedsMoreThanSpacesAndTabs_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("canSave");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("spaces") << QStringLiteral("   ") << false;
    QTest::newRow("spaces and tabs") << QStringLiteral(" \t \t") << false;
    QTest::newRow("padded text") << QStringLiteral("  a  ") << true;
    // QString::trimmed() would strip the line break as well and turn this row false, so the model
    // has to limit its trimming to spaces and tabs.
    QTest::newRow("a line break is content") << QStringLiteral(" \n ") << true;
}

// canSave() and save() have to agree: for "   " the first is false and the second emits nothing,
// for "  a  " one entry is emitted. save() therefore checks for itself and does not rely on a
// disabled button.
void tst_EntryEditModel::canSaveNeedsMoreThanSpacesAndTabs()
{
    QFETCH(QString, title);
    QFETCH(bool, canSave);
    EntryEditModel model;
    QSignalSpy saved(&model, &EntryEditModel::saved);
    model.setTitle(title);
    QCOMPARE(model.canSave(), canSave);
    model.save();
    QCOMPARE(saved.size(), canSave ? 1 : 0);
}

void tst_EntryEditModel::totpNormalisation_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<std::optional<QString>>("stored");

    // The expected value is an empty optional, not an empty string: a blank field means that the
    // entry has no secret at all.
    QTest::newRow("empty") << QString() << std::optional<QString>();
    QTest::newRow("spaces only") << QStringLiteral("    ") << std::optional<QString>();
    QTest::newRow("spaces and tabs only") << QStringLiteral(" \t ") << std::optional<QString>();
    QTest::newRow("lower case with spaces")
        << QStringLiteral("jbsw y3dp ehpk 3pxp") << std::optional<QString>(QStringLiteral("JBFHX9CSUMMI2IFV"));
    QTest::newRow("padded with tabs") << QStringLiteral("\tjbsw y3dp\t")
                                      << std::optional<QString>(QStringLiteral("JBSWY3DP"));
    // Only the secret parameter survives, in upper case; the label and the issuer do not reach the
    // stored value.
    QTest::newRow("valid link") << QStringLiteral("otpauth://totp/GitHub:octocat?secret=jbakq3syrdoz7pza&issuer=GitHub")
                                << std::optional<QString>(QStringLiteral("JBFHX9CSUMMI2IFV"));
    // The padding does not stop the text from being recognised as a link. The digits and period
    // values are lost, so only GEZDGNBV is stored.
    QTest::newRow("valid link with other parameters drops them")
        << QStringLiteral("  otpauth://totp/Bank?secret=GEZDGNBV&digits=8&period=60  ")
        << std::optional<QString>(QStringLiteral("GEZDGNBV"));
    // The scheme is matched with case, so this goes the way of plain text: the space is removed
    // and the whole line, not just the secret, becomes upper case.
    QTest::newRow("upper-case scheme is not a link")
        << QStringLiteral("OTPAUTH://totp/Bank?secret=gezd gnbv")
        << std::optional<QString>(QStringLiteral("OTPAUTH://TOTP/BANK?SECRET=GEZDGNBV"));
    QTest::newRow("link that does not parse is kept as text")
        << QStringLiteral("otpauth://hotp/Bank?secret=gezd")
        << std::optional<QString>(QStringLiteral("OTPAUTH://HOTP/BANK?SECRET=GEZD"));
}

void tst_EntryEditModel::totpNormalisation()
{
    QFETCH(QString, typed);
    QFETCH(std::optional<QString>, stored);
    QCOMPARE(EntryEditModel::normalizedTotpSecret(typed), stored);

    // The same through the sheet.
    EntryEditModel model;
    QSignalSpy saved(&model, &EntryEditModel::saved);
    // Without a title save() would emit nothing and savedEntry() would have no emission to read.
    model.setTitle(QStringLiteral("Bank"));
    model.setTotpSecret(typed);
    model.save();
    QCOMPARE(savedEntry(saved).totpSecret, stored);
}

void tst_EntryEditModel::createSavesANewEntryOnce()
{
    ManagerFixture::FixedClock clock(now);
    EntryEditModel model(clock);
    QCOMPARE(model.sheetTitle(), QStringLiteral("新建条目"));
    QSignalSpy saved(&model, &EntryEditModel::saved);
    QSignalSpy closed(&model, &EntryEditModel::closed);
    // Runs while closed is being emitted, so a count of 1 proves that saved comes first. A
    // listener that drops the sheet on closed therefore cannot lose the entry.
    connect(&model, &EntryEditModel::closed, this, [&] { QCOMPARE(saved.size(), 1); });
    model.setTitle(QStringLiteral("GitHub"));
    model.setIsFavorite(true);
    model.save();
    // A repeated save, as from a double click, must emit neither signal again; both counts below
    // stay at 1.
    model.save();
    QCOMPARE(saved.size(), 1);
    QCOMPARE(closed.size(), 1);
    const VaultEntry entry = savedEntry(saved);
    QVERIFY(!entry.id.isNull());
    QCOMPARE(entry.title, QStringLiteral("GitHub"));
    QVERIFY(entry.isFavorite);
    QCOMPARE(entry.createdAt, Timestamp::fromSeconds(now));
    QCOMPARE(entry.updatedAt, Timestamp::fromSeconds(now));
    QVERIFY(!entry.deletedAt);
    QVERIFY(!entry.totpSecret);

    // Same clock and same title, yet a different id: the id must not be derived from the time or
    // the title alone.
    EntryEditModel second(clock);
    QSignalSpy secondSaved(&second, &EntryEditModel::saved);
    second.setTitle(QStringLiteral("GitHub"));
    second.save();
    QVERIFY(savedEntry(secondSaved).id != entry.id);
}

// Spaces can be a real part of a password, so every field except the title has to come back
// character for character, including the line breaks at both ends of the notes.
void tst_EntryEditModel::onlyTheTitleIsTrimmed()
{
    EntryEditModel model;
    QSignalSpy saved(&model, &EntryEditModel::saved);
    model.setTitle(QStringLiteral(" \tGitHub  "));
    model.setUsername(QStringLiteral("  octocat "));
    model.setPassword(QStringLiteral(" pass word "));
    model.setUrl(QStringLiteral(" github.com "));
    model.setNotes(QStringLiteral("\nline one\nline two\n"));
    model.save();
    const VaultEntry entry = savedEntry(saved);
    QCOMPARE(entry.title, QStringLiteral("GitHub"));
    QCOMPARE(entry.username, QStringLiteral("  octocat "));
    QCOMPARE(entry.password, QStringLiteral(" pass word "));
    QCOMPARE(entry.url, QStringLiteral(" github.com "));
    QCOMPARE(entry.notes, QStringLiteral("\nline one\nline two\n"));
}

void tst_EntryEditModel::editKeepsIdentityAndStamps()
{
    VaultEntry original = TestEntries::make(QStringLiteral("Old"), 1'700'000'000, TestEntries::idNumber(7));
    // This test never sets the deletion stamp through the model, so finding it in the result shows
    // that an edit starts from the original entry instead of building a new one.
    original.deletedAt = Timestamp::fromSeconds(1'700'000'500);
    ManagerFixture::FixedClock clock(now);
    EntryEditModel model(original, clock);
    QCOMPARE(model.sheetTitle(), QStringLiteral("编辑条目"));
    QCOMPARE(model.title(), QStringLiteral("Old"));
    QSignalSpy saved(&model, &EntryEditModel::saved);
    model.setTitle(QStringLiteral("New"));
    model.save();
    const VaultEntry entry = savedEntry(saved);
    QCOMPARE(entry.id, original.id);
    QCOMPARE(entry.createdAt, original.createdAt);
    // The clock already reads a later time, but the emitted entry keeps the old stamp, so a
    // receiver cannot take updatedAt as the moment of this edit.
    QCOMPARE(entry.updatedAt, original.updatedAt);
    QCOMPARE(entry.deletedAt, original.deletedAt);
    QCOMPARE(entry.title, QStringLiteral("New"));
}

// Saving an untouched form still emits, and the result must equal the original as a whole. The
// secret is given in its normalised form, since lower case or spaces would be changed on the way
// through.
void tst_EntryEditModel::editWithoutChangesSavesAnEqualEntry()
{
    VaultEntry original = TestEntries::make(QStringLiteral("GitHub"));
    original.totpSecret = QStringLiteral("JBFHX9CSUMMI2IFV");
    original.notes = QStringLiteral("two\nlines");
    original.isFavorite = true;
    EntryEditModel model(original);
    QSignalSpy saved(&model, &EntryEditModel::saved);
    model.save();
    QCOMPARE(saved.size(), 1);
    QVERIFY(savedEntry(saved) == original);
}

void tst_EntryEditModel::blankTotpFieldRemovesTheSecret()
{
    VaultEntry original = TestEntries::make(QStringLiteral("GitHub"));
    original.totpSecret = QStringLiteral("JBFHX9CSUMMI2IFV");
    EntryEditModel model(original);
    QCOMPARE(model.totpSecret(), QStringLiteral("JBFHX9CSUMMI2IFV"));
    QSignalSpy saved(&model, &EntryEditModel::saved);
    // Three spaces normalise to an empty optional, which has to replace the secret loaded from the
    // original rather than leave it in place.
    model.setTotpSecret(QStringLiteral("   "));
    model.save();
    QVERIFY(!savedEntry(saved).totpSecret.has_value());
}

void tst_EntryEditModel::cancelSavesNothing()
{
    EntryEditModel model(TestEntries::make(QStringLiteral("GitHub")));
    QSignalSpy saved(&model, &EntryEditModel::saved);
    QSignalSpy closed(&model, &EntryEditModel::closed);
    model.setTitle(QStringLiteral("Changed"));
    model.cancel();
    // After cancel() the model is finished: although a title is set, this save emits neither saved
    // nor a second closed.
    model.save();
    QCOMPARE(saved.size(), 0);
    QCOMPARE(closed.size(), 1);
}

void tst_EntryEditModel::generatorFillsThePasswordAndStaysOpen()
{
    // Declared before the model so that it outlives it; the model is only handed a pointer.
    StubClipboard clipboard;
    EntryEditModel model;
    model.setClipboard(&clipboard);
    QVERIFY(!model.showStrengthMeter());
    QCOMPARE(model.generator(), nullptr);
    model.toggleGenerator();
    QVERIFY(model.showGenerator());
    PasswordGeneratorModel *generator = model.generator();
    QVERIFY(generator);
    generator->setSliderValue(30);
    // The clipboard was given to the form, not to the panel, so a recorded copy shows that the
    // form passes it on.
    generator->copy();
    QCOMPARE(clipboard.copies.size(), 1);
    QCOMPARE(clipboard.copies.at(0).seconds, 60.0);

    QSignalSpy passwordChanged(&model, &EntryEditModel::passwordChanged);
    // The generated text travels from the panel into the form's password: 30 characters, one
    // change signal. The panel stays open, so the generator pointer may still be used for the
    // comparison.
    generator->use();
    QCOMPARE(model.password(), generator->generated());
    QCOMPARE(model.password().size(), 30);
    QCOMPARE(passwordChanged.size(), 1);
    QVERIFY(model.showStrengthMeter());
    QVERIFY(model.showGenerator());

    // Closing and reopening starts a fresh panel with the default options.
    model.toggleGenerator();
    QVERIFY(!model.showGenerator());
    model.toggleGenerator();
    // The panel is fetched anew because the earlier pointer belonged to the one that was closed. A
    // length of 20 instead of 30 shows that no setting was carried over.
    QCOMPARE(model.generator()->length(), 20);
}

QTEST_GUILESS_MAIN(tst_EntryEditModel)
#include "tst_EntryEditModel.moc"
