/*
 * Keeps one generated password in step with the length and character-class options of a panel. A
 * change of an option follows one path: the new value is stored, optionsChanged goes out, and
 * regenerate passes the options and the random source to the generator. The result is stored
 * through setGenerated, which copy and use read later without changing it. The setters for length
 * and look-alikes stop early when the value stays the same, so the shown password survives.
 */
#include "Views/Vault/PasswordGeneratorModel.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

PasswordGeneratorModel::PasswordGeneratorModel(QObject *parent)
    : PasswordGeneratorModel(RandomSource::system(), parent)
{
}

// The random source is kept by reference, so it must outlive the model.
PasswordGeneratorModel::PasswordGeneratorModel(const RandomSource &random, QObject *parent)
    : QObject(parent)
    , m_random(random)
{
    regenerate();
}

QVariantList PasswordGeneratorModel::chips() const
{
    // "name" is what assistive tools call the chip: its label is a sample, not a word.
    const auto chip = [](const QString &label, const QString &name, bool on) {
        return QVariantMap {
            {QStringLiteral("label"), label}, {QStringLiteral("name"), name}, {QStringLiteral("on"), on}};
    };
    return {chip(QStringLiteral("ABC"), QStringLiteral("大写字母"), m_options.includeUppercase),
            chip(QStringLiteral("abc"), QStringLiteral("小写字母"), m_options.includeLowercase),
            chip(QStringLiteral("123"), QStringLiteral("数字"), m_options.includeDigits),
            chip(QStringLiteral("#&!"), QStringLiteral("符号"), m_options.includeSymbols)};
}

void PasswordGeneratorModel::setClipboard(SecretClipboard *clipboard)
{
    if (m_clipboard.get() == clipboard)
        return;
    m_clipboard = clipboard;
    emit clipboardChanged();
}

void PasswordGeneratorModel::setLength(int length)
{
    // Clamping comes before the comparison: asking for 100 while the length is already 40 gives 40
    // again and keeps the password.
    const int clamped = std::clamp(length, minLength, maxLength);
    if (clamped == m_options.length)
        return;
    m_options.length = clamped;
    emit optionsChanged();
    regenerate();
}

void PasswordGeneratorModel::setExcludeAmbiguous(bool exclude)
{
    if (exclude == m_options.excludeAmbiguous)
        return;
    m_options.excludeAmbiguous = exclude;
    emit optionsChanged();
    regenerate();
}

void PasswordGeneratorModel::setSliderValue(double value)
{
    // NaN would pass through the clamp unchanged, and converting it to int is undefined.
    if (!std::isfinite(value))
        return;
    // The clamp works on doubles because a value outside the int range must not reach the cast:
    // 12.9 gives 12, 1e12 gives 40.
    setLength(int(std::clamp(std::trunc(value), double(minLength), double(maxLength))));
}

// The indexes must follow the order of the maps in chips(), or a click would flip another class
// than the one shown.
bool *PasswordGeneratorModel::chipFlag(int index)
{
    switch (index) {
    case 0:
        return &m_options.includeUppercase;
    case 1:
        return &m_options.includeLowercase;
    case 2:
        return &m_options.includeDigits;
    case 3:
        return &m_options.includeSymbols;
    default:
        return nullptr;
    }
}

void PasswordGeneratorModel::toggleChip(int index)
{
    bool *flag = chipFlag(index);
    if (!flag)
        return;
    *flag = !*flag;
    emit optionsChanged();
    regenerate();
}

void PasswordGeneratorModel::regenerate()
{
    // A failing random source shows no password rather than a weaker one.
    QString generated = m_generator.generate(m_options, m_random).value_or(QString());
    // Must run before the local text is wiped, since it reads that text.
    setGenerated(generated);
    wipeText(generated);
}

void PasswordGeneratorModel::copy()
{
    if (m_clipboard)
        m_clipboard->copy(m_generated.text(), clipboardSeconds);
}

void PasswordGeneratorModel::use()
{
    // Receivers keep copies of their own (this one is wiped when replaced and when the screen goes).
    emit used(m_generated.text());
}

void PasswordGeneratorModel::setGenerated(const QString &value)
{
    // An equal text sends no signal, for example when two attempts in a row fail and the password
    // stays empty.
    if (value == m_generated.text())
        return;
    m_generated.assign(value);
    emit generatedChanged();
}
