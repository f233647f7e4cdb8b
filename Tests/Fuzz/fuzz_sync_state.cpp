// Arbitrary bytes as a sync-state file: never a crash, and a state that reads writes back the same.
#include "Storage/VaultStore.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto state = SyncState::fromJson(input)) {
        const auto again = SyncState::fromJson(state->toJson());
        if (!again || !(*again == *state))
            std::abort();
    }
    return 0;
}
