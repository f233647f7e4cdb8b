/*
 * Checks the model of the password generator panel, which makes a new password whenever its
 * length, character chips or ambiguity switch changes. The tests change one option at a time and
 * watch generatedChanged, whose count shows that a real change regenerates once and a repeated
 * value not at all. copy() and use() hand on the current text, the first to a stub clipboard and
 * the second through the used signal.
 */
#include "StubClipboard.h"
#include "Views/Vault/PasswordGeneratorModel.h"

#include <QSignalSpy>
#include <QtTest>

class tst_PasswordGeneratorModel : public QObject
{
    Q_OBJECT

private slots:
    void opensWithAFreshDefaultPassword();
    void everySliderStepGivesANewPasswordOfThatLength();
    void sliderValuesAreTruncatedAndBounded();
    void chipsAndSwitchRegenerate();
    void allChipsOffGivesEmptyText();
    void copyAndUse();
};

void tst_PasswordGeneratorModel::opensWithAFreshDefaultPassword()
{
    PasswordGeneratorModel model;
    QCOMPARE(model.options(), PasswordGenerator::Options::defaults);
    QCOMPARE(model.generated().size(), 20);
    QVERIFY(model.excludeAmbiguous());
    QCOMPARE(model.labels().excludeAmbiguousLabel, QStringLiteral("排除易混淆字符（0/O/1/l/I）"));
    // Each panel starts afresh.
    PasswordGeneratorModel other;
    // Two random passwords of 20 characters could coincide in theory, but the chance is
    // negligible.
    QVERIFY(other.generated() != model.generated());
}

void tst_PasswordGeneratorModel::everySliderStepGivesANewPasswordOfThatLength()
{
    PasswordGeneratorModel model;
    // Starting at 8 makes the first loop step, 9, a real change. The spy is attached afterwards,
    // so it counts only the steps from 9 to 40, which are 32.
    model.setSliderValue(8);
    QSignalSpy generated(&model, &PasswordGeneratorModel::generatedChanged);
    QString previous = model.generated();
    for (int length = 9; length <= 40; ++length) {
        model.setSliderValue(length);
        QCOMPARE(model.length(), length);
        QCOMPARE(model.generated().size(), length);
        QVERIFY(model.generated() != previous);
        previous = model.generated();
    }
    QCOMPARE(generated.size(), 32);
    // The value it already has changes nothing.
    model.setSliderValue(40);
    QCOMPARE(generated.size(), 32);
}

void tst_PasswordGeneratorModel::sliderValuesAreTruncatedAndBounded()
{
    PasswordGeneratorModel model;
    model.setSliderValue(12.9);
    QCOMPARE(model.length(), 12);
    model.setSliderValue(3);
    QCOMPARE(model.length(), 8);
    model.setSliderValue(400);
    QCOMPARE(model.length(), 40);
    // NaN cannot be converted to an int in a defined way, so it has to be caught before the
    // truncation that turns 12.9 into 12; the length stays at 40.
    model.setSliderValue(std::numeric_limits<double>::quiet_NaN());
    QCOMPARE(model.length(), 40);
}

void tst_PasswordGeneratorModel::chipsAndSwitchRegenerate()
{
    PasswordGeneratorModel model;
    QSignalSpy generated(&model, &PasswordGeneratorModel::generatedChanged);
    model.toggleChip(3); // symbols off
    QVERIFY(!model.options().includeSymbols);
    QCOMPARE(model.chips().at(3).toMap().value(QStringLiteral("on")).toBool(), false);
    QCOMPARE(model.chips().at(3).toMap().value(QStringLiteral("label")).toString(), QStringLiteral("#&!"));
    for (const QChar c : model.generated())
        QVERIFY2(!PasswordGenerator::symbols.contains(c), qPrintable(model.generated()));
    model.setExcludeAmbiguous(false);
    // One signal for the chip and one for the switch.
    QCOMPARE(generated.size(), 2);
    model.toggleChip(3);
    QVERIFY(model.options().includeSymbols);
    QCOMPARE(generated.size(), 3);
}

// With no character set left there is nothing to draw from, so the text is empty. use() and copy()
// still act and pass on the empty string instead of doing nothing.
void tst_PasswordGeneratorModel::allChipsOffGivesEmptyText()
{
    StubClipboard clipboard;
    PasswordGeneratorModel model;
    model.setClipboard(&clipboard);
    QSignalSpy used(&model, &PasswordGeneratorModel::used);
    for (int chip = 0; chip < 4; ++chip)
        model.toggleChip(chip);
    QCOMPARE(model.generated(), QString());
    model.use();
    QCOMPARE(used.size(), 1);
    QCOMPARE(used.at(0).at(0).toString(), QString());
    model.copy();
    QCOMPARE(clipboard.copies.size(), 1);
    QCOMPARE(clipboard.copies.at(0).text, QString());
}

void tst_PasswordGeneratorModel::copyAndUse()
{
    StubClipboard clipboard;
    PasswordGeneratorModel model;
    model.setClipboard(&clipboard);
    QSignalSpy used(&model, &PasswordGeneratorModel::used);
    model.copy();
    QCOMPARE(clipboard.copies.size(), 1);
    QCOMPARE(clipboard.copies.at(0).text, model.generated());
    QCOMPARE(clipboard.copies.at(0).seconds, 60.0);
    model.use();
    QCOMPARE(used.at(0).at(0).toString(), model.generated());
}

// No application object is created, so these tests must not depend on an event loop; the signals
// they watch arrive by direct calls.
QTEST_APPLESS_MAIN(tst_PasswordGeneratorModel)
#include "tst_PasswordGeneratorModel.moc"
