// Feeds arbitrary bytes to the vault file reader and to the payload reader (what a decrypted
// payload becomes), and checks that whatever reads also writes and reads back the same.
#include "Crypto/VaultCrypto.h"
#include "Models/VaultPayload.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const auto blob = VaultCrypto::decode(input)) {
        const auto again = VaultCrypto::decode(VaultCrypto::encode(*blob));
        if (!again || !(*again == *blob))
            std::abort();
    }

    if (const auto payload = VaultPayload::fromJson(input)) {
        const auto again = VaultPayload::fromJson(payload->toJson());
        if (!again || again->entries.size() != payload->entries.size() || again->revision != payload->revision)
            std::abort();
        for (qsizetype i = 0; i < payload->entries.size(); ++i) {
            // Stored dates are whole seconds, so a read payload survives a write unchanged.
            if (!(again->entries[i] == payload->entries[i]))
                std::abort();
        }
    }
    return 0;
}
