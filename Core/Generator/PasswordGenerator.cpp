/*
 * Generates passwords from selected character classes, converts the generation options to and from
 * JSON, and scores passwords by estimated bits. generate builds one pool per chosen class, draws
 * one character from each, fills up from the joined pools, shuffles, and only then cuts to length.
 * Scoring is separate: it takes any text and looks at character categories, not at the options.
 * Nothing is kept between calls.
 */
#include "Generator/PasswordGenerator.h"

#include "Generator/SecureDraw.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QTextBoundaryFinder>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Filters a class by lookAlikes, keeping its order. Upper case loses O and I (24 left), lower case
// l and o (24 left), digits 0 and 1 (8 left), so no class becomes empty and each pool can still be
// drawn from.
QString withoutLookAlikes(QStringView characterClass)
{
    QString kept;
    for (const QChar character : characterClass) {
        if (!PasswordGenerator::lookAlikes.contains(character))
            kept.append(character);
    }
    return kept;
}

// Gives nothing for other JSON types, for a missing key (an undefined value), and for fractions or
// numbers out of range.
std::optional<qint64> integerValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() falls back to its argument for fractions and out-of-range numbers; two different
    // fallbacks tell a real value from a fallback.
    constexpr qint64 fallback = std::numeric_limits<qint64>::min();
    const qint64 result = value.toInteger(fallback);
    // For 2.5 the two calls give the minimum and 0, so the value is rejected. A genuine minimum
    // gives itself both times and passes.
    if (result == fallback && value.toInteger(0) != fallback)
        return std::nullopt;
    return result;
}

int graphemeCount(const QString &text)
{
    // The finder starts at position 0 and each call moves to the end of the next grapheme, so a
    // letter with a combining accent counts once; empty text gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

QByteArray PasswordGenerator::Options::toJson() const
{
    // Written by hand so that the keys come out in field order (QJsonObject sorts them).
    const auto flag = [](bool on) {
        return on ? "true"_ba : "false"_ba;
    };
    return "{\"length\":"_ba + QByteArray::number(length) + ",\"includeUppercase\":"_ba + flag(includeUppercase)
        + ",\"includeLowercase\":"_ba + flag(includeLowercase) + ",\"includeDigits\":"_ba + flag(includeDigits)
        + ",\"includeSymbols\":"_ba + flag(includeSymbols) + ",\"excludeAmbiguous\":"_ba + flag(excludeAmbiguous)
        + "}"_ba;
}

std::optional<PasswordGenerator::Options> PasswordGenerator::Options::fromJson(QByteArrayView json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    Options options;
    const auto length = integerValue(object.value("length"_L1));
    // A length of zero or below is accepted here; generate answers it with an empty string.
    if (!length)
        return std::nullopt;
    options.length = *length;

    // Pairs each key with the member it fills; a new flag needs a row here and a matching part in
    // toJson.
    const std::pair<QLatin1StringView, bool Options::*> flags[] = {
        {"includeUppercase"_L1, &Options::includeUppercase}, {"includeLowercase"_L1, &Options::includeLowercase},
        {"includeDigits"_L1, &Options::includeDigits},       {"includeSymbols"_L1, &Options::includeSymbols},
        {"excludeAmbiguous"_L1, &Options::excludeAmbiguous},
    };
    for (const auto &[key, field] : flags) {
        const QJsonValue value = object.value(key);
        if (!value.isBool())
            return std::nullopt;
        options.*field = value.toBool();
    }
    return options;
}

std::expected<QString, GeneratorError> PasswordGenerator::generate(const Options &options,
                                                                   const RandomSource &random) const
{
    const auto pool = [&](QStringView characterClass, bool filtered) {
        return filtered && options.excludeAmbiguous ? withoutLookAlikes(characterClass) : characterClass.toString();
    };
    QList<QString> pools;
    if (options.includeUppercase)
        pools.append(pool(uppercase, true));
    if (options.includeLowercase)
        pools.append(pool(lowercase, true));
    if (options.includeDigits)
        pools.append(pool(digits, true));
    if (options.includeSymbols)
        pools.append(pool(symbols, false));

    if (pools.isEmpty() || options.length < 1)
        return QString();

    QString characters;
    characters.reserve(std::max<qint64>(options.length, pools.size()));
    const auto drawFrom = [&](const QString &alphabet) {
        const auto index = SecureDraw::index(static_cast<std::uint64_t>(alphabet.size()), random);
        if (!index)
            return false;
        characters.append(alphabet.at(static_cast<qsizetype>(*index)));
        return true;
    };

    // One of every selected class first, so that none can be missing.
    for (const QString &characterClass : pools) {
        if (!drawFrom(characterClass))
            return std::unexpected(GeneratorError::randomSourceFailed);
    }
    // The classes are disjoint, so every character of the combined alphabet is equally likely.
    const QString alphabet = pools.join(QString());
    // With length 20 and four classes, 4 characters are already there and 16 are drawn here. With
    // length 2 the loop does not run, and four characters go into the shuffle.
    while (characters.size() < options.length) {
        if (!drawFrom(alphabet))
            return std::unexpected(GeneratorError::randomSourceFailed);
    }
    // The guaranteed characters would otherwise always lead, in class order.
    if (!SecureDraw::shuffle(characters, random))
        return std::unexpected(GeneratorError::randomSourceFailed);

    // Cutting after the shuffle leaves a random choice of classes when length is below the number
    // of pools; cutting earlier would always keep the first ones.
    characters.truncate(static_cast<qsizetype>(options.length));
    return characters;
}

int PasswordGenerator::strength(const QString &password)
{
    if (password.isEmpty())
        return 0;

    bool hasLower = false;
    bool hasUpper = false;
    bool hasDigit = false;
    bool hasSymbol = false;
    // Categories are looked up on code points: a letter outside the BMP is two UTF-16 units.
    for (const char32_t codePoint : password.toUcs4()) {
        switch (QChar::category(codePoint)) {
        case QChar::Letter_Lowercase:
            hasLower = true;
            break;
        case QChar::Letter_Uppercase:
        case QChar::Letter_Titlecase:
            hasUpper = true;
            break;
        case QChar::Number_DecimalDigit:
            hasDigit = true;
            break;
        default:
            if (codePoint < 0x80 && symbols.contains(QChar(static_cast<char16_t>(codePoint))))
                hasSymbol = true;
            break;
        }
    }

    int alphabetSize = (hasLower ? 26 : 0) + (hasUpper ? 26 : 0) + (hasDigit ? 10 : 0) + (hasSymbol ? 28 : 0);
    // log2(1) is 0, so text with no recognised class scores 0 whatever its length.
    if (alphabetSize == 0)
        alphabetSize = 1;

    // Eight lower-case letters give 8 × log2(26), about 37.6 bits, and score 2; six give about
    // 28.2 and score 1.
    const double bits = graphemeCount(password) * std::log2(static_cast<double>(alphabetSize));
    if (bits < 28)
        return 0;
    if (bits < 36)
        return 1;
    if (bits < 60)
        return 2;
    if (bits < 90)
        return 3;
    return 4;
}
