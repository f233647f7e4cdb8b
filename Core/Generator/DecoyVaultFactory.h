#pragma once

#include "Crypto/RandomSource.h"
#include "Generator/GeneratorError.h"
#include "Models/Timestamp.h"
#include "Models/VaultEntry.h"

#include <QList>

#include <expected>

// Believable sample entries for a decoy vault: 8 to 13 accounts at well-known services, with
// plausible account names, generated passwords (shorter and without symbols for older accounts),
// creation dates 30 to 1,400 days back, the odd note, and the first two marked as favourites.
namespace DecoyVaultFactory {

// A new random set on every call. Fails as a whole (no partial list, no entry with a password that
// was not fully random) when the random source fails.
[[nodiscard]] std::expected<QList<VaultEntry>, GeneratorError>
generateEntries(Timestamp now, const RandomSource &random = RandomSource::system());

} // namespace DecoyVaultFactory
