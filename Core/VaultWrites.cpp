/*
 * Writes vault files together with their sync state, and supplies an identifier order and a random
 * link. Both writers save the dirty mark before the file and stop if the mark fails, so an
 * interrupted write can leave a needless mark but not an unmarked change.
 */
#include "VaultWrites.h"

#include "Crypto/VaultCrypto.h"
#include "Models/UuidText.h"

namespace VaultWrites {

bool sortsBefore(const QUuid &a, const QUuid &b)
{
    return UuidText::canonical(a) < UuidText::canonical(b);
}

std::optional<LinkedVault> placeholderLink(const RandomSource &random)
{
    unsigned char id[16];
    SecureBytes key {std::size_t(32)};
    if (!random.fill(id) || !random.fill(key.span()))
        return std::nullopt;
    // Sets the version 4 and variant bits of a random UUID: 0xFF becomes 0x4F in byte 6 and 0xBF
    // in byte 8.
    id[6] = (id[6] & 0x0F) | 0x40;
    id[8] = (id[8] & 0x3F) | 0x80;
    return LinkedVault {QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char *>(id), 16)), std::move(key)};
}

std::expected<void, StoreError> markDirtyThenSave(VaultStore &store, const VaultBlob &blob, bool wrappingChanged,
                                                  QByteArray *writtenFile)
{
    SyncState state = store.loadSyncState(blob.vaultID);
    // Skips the state write when it would change nothing, as on a second plain edit before a push.
    if (!state.dirty || state.rewrittenUnchanged || (wrappingChanged && !state.wrappingChangedLocally)) {
        state.dirty = true;
        state.rewrittenUnchanged = false;
        // Once set, the flag survives later saves that leave the wrapping alone.
        state.wrappingChangedLocally = state.wrappingChangedLocally || wrappingChanged;
        if (auto saved = store.saveSyncState(state, blob.vaultID); !saved)
            return saved;
    }
    QByteArray ownFile;
    QByteArray &file = writtenFile ? *writtenFile : ownFile;
    VaultCrypto::encode(blob, file);
    return store.saveEncoded(blob.vaultID, file);
}

std::expected<void, StoreError> markDirtyThenRewrite(VaultStore &store, const QUuid &vaultID, QByteArrayView file)
{
    SyncState state = store.loadSyncState(vaultID);
    // A vault already dirty keeps its state: setting rewrittenUnchanged here would hide a real
    // change still waiting.
    if (!state.dirty) {
        state.dirty = true;
        state.rewrittenUnchanged = true;
        if (auto saved = store.saveSyncState(state, vaultID); !saved)
            return saved;
    }
    return store.saveEncoded(vaultID, file);
}

} // namespace VaultWrites
