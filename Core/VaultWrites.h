#pragma once

#include "Crypto/RandomSource.h"
#include "Models/VaultBlob.h"
#include "Models/VaultPayload.h"
#include "Storage/VaultStore.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QUuid>

#include <expected>
#include <optional>

// How vault files are written by this device: marked for the next push first, in an order that says nothing of
// which vault is which.
namespace VaultWrites {

// The order vaults are listed, written and synced in: by identifier text, which carries no meaning.
[[nodiscard]] bool sortsBefore(const QUuid &a, const QUuid &b);

// A link that opens nothing: a random identifier and key. A vault that another one keeps alive carries one, so
// that both vaults of a linked pair carry a link and read alike. Nullopt when the random source fails.
[[nodiscard]] std::optional<LinkedVault> placeholderLink(const RandomSource &random);

// Caller holds the vault's write lock. The dirty mark goes first: a crash between the two writes then leaves a
// needless push, never an unmarked change. wrappingChanged: the blob carries a new master password, which the next
// merge must keep. writtenFile, when given, receives the bytes written (its storage is reused).
[[nodiscard]] std::expected<void, StoreError> markDirtyThenSave(VaultStore &store, const VaultBlob &blob,
                                                                bool wrappingChanged = false,
                                                                QByteArray *writtenFile = nullptr);
// The same for a file written again byte for byte.
[[nodiscard]] std::expected<void, StoreError> markDirtyThenRewrite(VaultStore &store, const QUuid &vaultID,
                                                                   QByteArrayView file);

} // namespace VaultWrites
