// Arbitrary bytes as the supported_groups and key_share extensions of a client's hello: the server's reading
// of them never goes past their end, and asks for another share only from a client that offers a cheap group.
#include "Server/KeyExchangeChoice.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first byte splits the rest into the two extensions.
    const std::span<const unsigned char> rest(data + 1, size - 1);
    const std::size_t split = rest.empty() ? 0 : data[0] % (rest.size() + 1);
    const auto groups = rest.first(split);
    const auto shares = rest.subspan(split);
    if (KeyExchangeChoice::wantsCheaperShare(groups, shares)) {
        bool offersCheapGroup = false;
        for (std::size_t i = 2; i + 1 < groups.size(); i += 2) {
            const unsigned group = static_cast<unsigned>(groups[i] << 8 | groups[i + 1]);
            offersCheapGroup = offersCheapGroup || group == 0x001d || group == 0x0017;
        }
        if (!offersCheapGroup) {
            std::abort();
        }
    }
    return 0;
}
