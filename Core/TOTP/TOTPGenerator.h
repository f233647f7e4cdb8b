#pragma once

#include "Models/Timestamp.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

// One-time codes: HOTP (RFC 4226) and TOTP (RFC 6238) with HMAC-SHA-1/256/512, Base32 secrets
// (RFC 4648) and otpauth://totp/ URIs. Pure functions, safe on any thread.
//
// Codes are only defined for 1 to 9 digits (10^digits must fit 32 bits), a finite period of at
// least one second and a time not before 1970. Anything else, including a time so far ahead that
// its counter does not fit 64 bits, gives no value: a bad value read from a URI can cost a code,
// never the application.
namespace TOTPGenerator {

enum class Algorithm { sha1, sha256, sha512 };

// "sha1", "sha256", "sha512"; the JSON form of an Algorithm.
QString algorithmName(Algorithm algorithm);
// Exact, case-sensitive match of one of those names.
std::optional<Algorithm> algorithmFromName(QStringView name);

struct Parameters
{
    Algorithm algorithm = Algorithm::sha1;
    qint64 digits = 6;
    double period = 30; // seconds

    // SHA-1, 6 digits, 30 seconds: what every code shown to the user uses.
    static const Parameters standard;

    friend bool operator==(const Parameters &, const Parameters &) = default;
};
inline const Parameters Parameters::standard {};

struct OTPAuthSecret
{
    QString secret; // upper-cased, otherwise as written (may be empty)
    Parameters params;

    friend bool operator==(const OTPAuthSecret &, const OTPAuthSecret &) = default;
};

// Takes apart "otpauth://totp/<label>?secret=…&digits=…&period=…&algorithm=…". Scheme and host
// must be written exactly so; item names match in any case. Nothing when the text is not such a URI
// or has no "secret=" item. Missing or unreadable digits, period and algorithm give the standard
// values; digits and period are passed on unchecked (generate refuses what it cannot use).
[[nodiscard]] std::optional<OTPAuthSecret> parseOTPAuthURL(const QString &text);

// RFC 4648 Base32: ASCII letters in either case, white space and "=" anywhere ignored, leftover
// bits dropped unchecked. Nothing for any other character or when no byte results.
[[nodiscard]] std::optional<QByteArray> base32Decode(QStringView text);

// The TOTP code of a Base32 secret at a time; nothing for a secret that does not decode to at
// least one byte, or for parameters or a time outside the range above.
[[nodiscard]] std::optional<QString> generate(QStringView secret, const Parameters &params, Timestamp at);

// The HOTP code of a raw key and counter, zero-padded to params.digits; nothing when digits is
// outside 1 to 9 (the period is not used here).
[[nodiscard]] std::optional<QString> generate(QByteArrayView key, std::uint64_t counter, const Parameters &params);

// Whole seconds, 1 to period, until the code changes (period truncated to whole seconds); nothing
// for a period or time outside the range above.
[[nodiscard]] std::optional<qint64> remainingSeconds(const Parameters &params, Timestamp at);

} // namespace TOTPGenerator
