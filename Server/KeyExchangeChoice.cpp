#include "KeyExchangeChoice.h"

#include <openssl/tls1.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

// IANA's TLS group numbers.
constexpr std::uint16_t x25519 = 0x001d;
constexpr std::uint16_t secp256r1 = 0x0017;
constexpr std::array<std::uint16_t, 2> cheapGroups {x25519, secp256r1};
// The same, in OpenSSL's names and in the server's order of preference.
constexpr const char *cheapGroupList = "X25519:prime256v1";

bool isCheap(std::uint16_t group)
{
    return std::ranges::find(cheapGroups, group) != cheapGroups.end();
}

// Reads the big-endian 16-bit number at `offset`, if the bytes are there.
std::optional<std::uint16_t> readUint16(std::span<const unsigned char> bytes, std::size_t offset)
{
    if (offset > bytes.size() || bytes.size() - offset < 2) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

// The body of a vector with a 16-bit length, when that length is exactly what follows it.
std::optional<std::span<const unsigned char>> vectorBody(std::span<const unsigned char> bytes)
{
    const auto length = readUint16(bytes, 0);
    if (!length || *length != bytes.size() - 2) {
        return std::nullopt;
    }
    return bytes.subspan(2);
}

} // namespace

bool KeyExchangeChoice::wantsCheaperShare(std::span<const unsigned char> supportedGroups,
                                          std::span<const unsigned char> keyShares)
{
    const auto groups = vectorBody(supportedGroups);
    const auto shares = vectorBody(keyShares);
    if (!groups || !shares || groups->size() % 2 != 0) {
        return false;
    }
    // Each share: its group, the length of its key and the key.
    for (std::size_t offset = 0; offset < shares->size();) {
        const auto group = readUint16(*shares, offset);
        const auto keyLength = readUint16(*shares, offset + 2);
        if (!group || !keyLength || shares->size() - offset - 4 < *keyLength) {
            return false;
        }
        if (isCheap(*group)) {
            return false;
        }
        offset += 4 + *keyLength;
    }
    for (std::size_t offset = 0; offset < groups->size(); offset += 2) {
        if (isCheap(*readUint16(*groups, offset))) {
            return true;
        }
    }
    return false;
}

int KeyExchangeChoice::onClientHello(SSL *session, int *, void *)
{
    const unsigned char *groups = nullptr;
    std::size_t groupsLength = 0;
    const unsigned char *shares = nullptr;
    std::size_t sharesLength = 0;
    // Without both extensions this is no TLS 1.3 key exchange: nothing to steer.
    if (SSL_client_hello_get0_ext(session, TLSEXT_TYPE_supported_groups, &groups, &groupsLength) == 1
        && SSL_client_hello_get0_ext(session, TLSEXT_TYPE_key_share, &shares, &sharesLength) == 1
        && wantsCheaperShare({groups, groupsLength}, {shares, sharesLength})) {
        // Only the cheap groups for this session: OpenSSL then asks the client for a share of the first of
        // them that the client supports.
        SSL_set1_groups_list(session, cheapGroupList);
    }
    return SSL_CLIENT_HELLO_SUCCESS;
}
