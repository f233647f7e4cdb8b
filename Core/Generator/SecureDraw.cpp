#include "Generator/SecureDraw.h"

#include <QByteArray>

#include <array>
#include <cstring>

namespace SecureDraw {

namespace {
// A rejection happens with probability below count / 2^64, so even a handful in a row means the
// source is stuck (returning constant words, say); treat that as a failure instead of spinning.
constexpr int maximumRejections = 64;
} // namespace

std::optional<std::uint64_t> word(const RandomSource &random)
{
    std::array<unsigned char, sizeof(std::uint64_t)> bytes {};
    if (!random.fill(bytes))
        return std::nullopt;
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

std::optional<std::uint64_t> index(std::uint64_t count, const RandomSource &random)
{
    if (count == 0)
        return std::nullopt;
    // 2^64 mod count, computed in 64 bits as (2^64 - count) mod count.
    const std::uint64_t threshold = (std::uint64_t {0} - count) % count;
    for (int attempt = 0; attempt <= maximumRejections; ++attempt) {
        const auto drawn = word(random);
        if (!drawn)
            return std::nullopt;
        const auto product = static_cast<unsigned __int128>(*drawn) * count;
        if (static_cast<std::uint64_t>(product) >= threshold)
            return static_cast<std::uint64_t>(product >> 64);
    }
    return std::nullopt;
}

std::optional<double> real(double low, double high, const RandomSource &random)
{
    const auto drawn = word(random);
    if (!drawn)
        return std::nullopt;
    // 53 random bits spread over [0, 1] with both ends reachable.
    constexpr double largest = 9007199254740991.0; // 2^53 - 1
    const double unit = static_cast<double>(*drawn >> 11) / largest;
    return low + unit * (high - low);
}

std::optional<bool> coin(const RandomSource &random)
{
    const auto drawn = index(2, random);
    if (!drawn)
        return std::nullopt;
    return *drawn == 1;
}

std::optional<QUuid> uuid(const RandomSource &random)
{
    std::array<unsigned char, 16> bytes {};
    if (!random.fill(bytes))
        return std::nullopt;
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // variant 10
    return QUuid::fromRfc4122(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

} // namespace SecureDraw
