/*
 * Turns an otpauth link into a secret with its parameters, and turns such a secret plus a time
 * into the digits to show. Parsing only reads what the link says: ranges of digits and period are
 * checked when a code is computed, so a parsed link can still yield no code. For a code, the time
 * is divided into a step number, the Base32 secret is decoded to key bytes, and the counter
 * overload of generate runs the HMAC over both. Failures come back as nullopt, and no state is
 * kept between calls.
 */
#include "TOTP/TOTPGenerator.h"

#include <QList>
#include <QUrl>
#include <QUrlQuery>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace Qt::StringLiterals;

namespace TOTPGenerator {

namespace {

// Exclusive upper bounds for casts from double to 64-bit integers. Both powers of two are exact as
// doubles, whereas the largest qint64 would round up to 2^63, so the callers compare with >=
// against these instead.
constexpr double twoToThe63 = 9223372036854775808.0;
constexpr double twoToThe64 = 18446744073709551616.0;

bool isUsablePeriod(double period)
{
    // Refuses NaN and infinity, which parseReal can let through from a link, and anything below
    // one second. That also keeps later divisions away from zero, even after the period is cut to
    // an integer.
    return std::isfinite(period) && period >= 1;
}

bool isUsableTime(Timestamp at)
{
    return std::isfinite(at.secondsSinceEpoch) && at.secondsSinceEpoch >= 0;
}

// The host as the URI spells it: QUrl lower-cases scheme and host, and both must match exactly.
QStringView writtenHost(QStringView text, QStringView schemePrefix)
{
    // The text must start with the prefix, so the caller checks startsWith first in its || chain.
    QStringView authority = text.sliced(schemePrefix.size());
    for (qsizetype i = 0; i < authority.size(); ++i) {
        const QChar character = authority.at(i);
        if (character == u'/' || character == u'?' || character == u'#') {
            authority = authority.first(i);
            break;
        }
    }
    // User info before the last "@" and a port after ":" are not part of the host: "user@totp:80"
    // gives "totp".
    const qsizetype at = authority.lastIndexOf(u'@');
    QStringView host = at < 0 ? authority : authority.sliced(at + 1);
    const qsizetype colon = host.indexOf(u':');
    return colon < 0 ? host : host.first(colon);
}

// The value of the first item whose lower-cased name is `name`; an item without "=" has none.
std::optional<QString> queryValue(const QList<std::pair<QString, QString>> &items, QStringView name)
{
    for (const auto &[itemName, value] : items) {
        if (itemName.toLower() == name) {
            // The first match decides even when it has no value; a later duplicate is not
            // consulted.
            if (value.isNull())
                return std::nullopt;
            return value;
        }
    }
    return std::nullopt;
}

// An optional sign and one or more ASCII digits, nothing else, within 64 bits.
std::optional<qint64> parseInteger(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // Accumulate towards the negative side, which holds one more value than the positive side.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (const QChar character : text) {
        if (character < u'0' || character > u'9')
            return std::nullopt;
        const int digit = character.unicode() - u'0';
        // Tests before multiplying, since signed overflow is undefined. With value
        // -922337203685477580, digit 8 still fits and reaches the lowest qint64, while digit 9
        // moves the bound to -922337203685477579 and is refused.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest value has no positive counterpart, so 9223372036854775808 without a minus
        // sign is refused rather than negated.
        if (value == lowest)
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<double> parseReal(const QString &text)
{
    // QString::toDouble forgives surrounding blanks; a number written with them is not a number.
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

const EVP_MD *digestOf(Algorithm algorithm)
{
    switch (algorithm) {
    case Algorithm::sha1:
        return EVP_sha1();
    case Algorithm::sha256:
        return EVP_sha256();
    case Algorithm::sha512:
        return EVP_sha512();
    }
    // Reached only for a value outside the enumerators; generate turns the null into nullopt.
    return nullptr;
}

} // namespace

QString algorithmName(Algorithm algorithm)
{
    switch (algorithm) {
    case Algorithm::sha1:
        return u"sha1"_s;
    case Algorithm::sha256:
        return u"sha256"_s;
    case Algorithm::sha512:
        return u"sha512"_s;
    }
    return {};
}

// Matches exactly, including case, against algorithmName, so both directions share one spelling:
// "SHA1" finds nothing.
std::optional<Algorithm> algorithmFromName(QStringView name)
{
    for (const Algorithm algorithm : {Algorithm::sha1, Algorithm::sha256, Algorithm::sha512}) {
        if (name == algorithmName(algorithm))
            return algorithm;
    }
    return std::nullopt;
}

std::optional<OTPAuthSecret> parseOTPAuthURL(const QString &text)
{
    const QUrl url(text);
    if (!url.isValid())
        return std::nullopt;
    constexpr QStringView schemePrefix = u"otpauth://";
    if (url.scheme() != u"otpauth" || url.host() != u"totp" || !text.startsWith(schemePrefix)
        || writtenHost(text, schemePrefix) != u"totp")
        return std::nullopt;

    const QList<std::pair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    const auto secret = queryValue(items, u"secret");
    if (!secret)
        return std::nullopt;

    Parameters params;
    if (const auto digits = queryValue(items, u"digits")) {
        // A value that does not parse leaves the default in place instead of rejecting the link.
        // One that parses but is out of range, such as 0 or -6, is stored and makes generate
        // return nullopt.
        if (const auto value = parseInteger(*digits))
            params.digits = *value;
    }
    if (const auto period = queryValue(items, u"period")) {
        if (const auto value = parseReal(*period))
            params.period = *value;
    }
    if (const auto algorithm = queryValue(items, u"algorithm")) {
        // Any other name, like a missing one, keeps the default algorithm.
        const QString name = algorithm->toLower();
        if (name == u"sha256")
            params.algorithm = Algorithm::sha256;
        else if (name == u"sha512")
            params.algorithm = Algorithm::sha512;
    }
    return OTPAuthSecret {secret->toUpper(), params};
}

std::optional<QByteArray> base32Decode(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 5 / 8 + 1);
    std::uint32_t buffer = 0;
    int bufferedBits = 0;
    for (const QChar character : text) {
        if (character == u'=' || character.isSpace())
            continue;
        // Only ASCII letters fold: a non-ASCII character never becomes a valid symbol (ß would
        // otherwise upper-case to "SS").
        const char16_t unit = character.unicode();
        std::uint32_t value = 0;
        if (unit >= u'A' && unit <= u'Z')
            value = unit - u'A';
        else if (unit >= u'a' && unit <= u'z')
            value = unit - u'a';
        else if (unit >= u'2' && unit <= u'7')
            value = unit - u'2' + 26;
        else
            return std::nullopt;

        // Each symbol adds 5 bits, and a byte leaves from the top once 8 are held. "MZ" is 01100
        // 11001: the first 8 bits give 0x66 and the bits 01 wait for the next symbol.
        buffer = (buffer << 5) | value;
        bufferedBits += 5;
        if (bufferedBits >= 8) {
            bufferedBits -= 8;
            bytes.append(static_cast<char>((buffer >> bufferedBits) & 0xFF));
        }
        // Drops the bits already emitted; at most 7 stay, so the buffer never holds more than 12.
        buffer &= (1u << bufferedBits) - 1;
    }
    // Leftover bits short of a byte are discarded, so a lone "A" decodes to nothing and counts as
    // a failure, as does empty text.
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

std::optional<QString> generate(QByteArrayView key, std::uint64_t counter, const Parameters &params)
{
    // Nine digits is the limit because 10^9 still fits the 32-bit modulus below and 10^10 does
    // not.
    if (params.digits < 1 || params.digits > 9)
        return std::nullopt;
    const EVP_MD *digest = digestOf(params.algorithm);
    if (!digest)
        return std::nullopt;

    std::array<unsigned char, 8> message {};
    // Fills from the last byte backwards, making the counter big-endian whatever the machine's
    // byte order.
    for (int i = 7; i >= 0; --i) {
        message[static_cast<std::size_t>(i)] = static_cast<unsigned char>(counter & 0xFF);
        counter >>= 8;
    }

    std::array<unsigned char, EVP_MAX_MD_SIZE> mac {};
    unsigned int macLength = 0;
    // An empty key is a valid HMAC key, but OpenSSL wants a pointer all the same.
    static const unsigned char noKey = 0;
    const void *keyBytes = key.isEmpty() ? static_cast<const void *>(&noKey) : static_cast<const void *>(key.data());
    if (!HMAC(digest, keyBytes, static_cast<int>(key.size()), message.data(), message.size(), mac.data(), &macLength)
        || macLength < 20)
        return std::nullopt;

    // Dynamic truncation (RFC 4226 section 5.3).
    const unsigned offset = mac[macLength - 1] & 0x0F;
    // The offset is at most 15, so the last byte read is index 18, within the 20 bytes required
    // above. Masking with 0x7F leaves a 31-bit number.
    const std::uint32_t number = (std::uint32_t {mac[offset]} & 0x7F) << 24 | std::uint32_t {mac[offset + 1]} << 16
        | std::uint32_t {mac[offset + 2]} << 8 | std::uint32_t {mac[offset + 3]};
    const auto modulus = static_cast<std::uint32_t>(std::pow(10.0, static_cast<double>(params.digits)));
    const int width = static_cast<int>(params.digits);
    // Leading zeros belong to the code: 1234000042 with six digits leaves 42 and becomes "000042".
    return QString::number(number % modulus).rightJustified(width, u'0');
}

std::optional<QString> generate(QStringView secret, const Parameters &params, Timestamp at)
{
    if (!isUsablePeriod(params.period) || !isUsableTime(at))
        return std::nullopt;
    // With a period of 30, seconds 30 to 59 all give step 1, and second 60 starts step 2.
    const double steps = std::trunc(at.secondsSinceEpoch / params.period);
    // Casting a double beyond the range of the target integer is undefined, so this has to come
    // before the cast.
    if (steps >= twoToThe64)
        return std::nullopt;
    // Not const, because the wipe below needs writable access to this very buffer.
    auto key = base32Decode(secret);
    if (!key)
        return std::nullopt;
    const auto code = generate(*key, static_cast<std::uint64_t>(steps), params);
    // The decoded secret is key material; do not leave it in freed memory.
    OPENSSL_cleanse(key->data(), static_cast<std::size_t>(key->size()));
    return code;
}

std::optional<qint64> remainingSeconds(const Parameters &params, Timestamp at)
{
    if (!isUsablePeriod(params.period) || params.period >= twoToThe63 || !isUsableTime(at)
        || at.secondsSinceEpoch >= twoToThe63)
        return std::nullopt;
    const auto period = static_cast<qint64>(params.period);
    const auto now = static_cast<qint64>(at.secondsSinceEpoch);
    // Ranges from 1 to the period, never 0: with a period of 30, second 59 gives 1 and second 60
    // gives 30.
    return period - now % period;
}

} // namespace TOTPGenerator
