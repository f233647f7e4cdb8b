#pragma once

#include "Crypto/RandomSource.h"
#include "Generator/GeneratorError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <expected>
#include <optional>

// Random passwords from four character classes, and a 0–4 strength score for any password.
// Keeps no state; the only thing it touches is the secure random source.
class PasswordGenerator
{
public:
    struct Options
    {
        qint64 length = 20;
        bool includeUppercase = true;
        bool includeLowercase = true;
        bool includeDigits = true;
        bool includeSymbols = true;
        bool excludeAmbiguous = true; // drop 0 O 1 l I o from the letter and digit classes

        // Length 20, every flag on; the same as a default-constructed Options.
        static const Options defaults;

        // Compact JSON object with the six keys in field order.
        QByteArray toJson() const;
        // All six keys required with their JSON types ("length" an integer); unknown keys ignored.
        static std::optional<Options> fromJson(QByteArrayView json);

        friend bool operator==(const Options &, const Options &) = default;
    };

    // The classes, in the order they are drawn from.
    static constexpr QStringView uppercase = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static constexpr QStringView lowercase = u"abcdefghijklmnopqrstuvwxyz";
    static constexpr QStringView digits = u"0123456789";
    static constexpr QStringView symbols = u"!@#$%^&*()-_=+[]{};:,.<>?/";
    static constexpr QStringView lookAlikes = u"0O1lIo";

    PasswordGenerator() = default;

    // A password of exactly options.length characters with at least one character of every selected
    // class (when length allows; a shorter one has characters of distinct, randomly chosen classes).
    // The empty string when no class is selected or length < 1. Fails, never returning a partial or
    // weaker password, when the random source fails.
    [[nodiscard]] std::expected<QString, GeneratorError>
    generate(const Options &options, const RandomSource &random = RandomSource::system()) const;

    // 0 (weakest) to 4: grapheme count × log2 of the alphabet the password draws on (26 for a
    // lower-case letter, 26 for upper or title case, 10 for a decimal digit, 28 for a symbol of the
    // symbol class), scored at 28, 36, 60 and 90 bits.
    static int strength(const QString &password);
};

inline const PasswordGenerator::Options PasswordGenerator::Options::defaults {};
