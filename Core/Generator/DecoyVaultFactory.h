#pragma once

#include "Crypto/RandomSource.h"
#include "Generator/GeneratorError.h"
#include "Models/Timestamp.h"
#include "Models/VaultEntry.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <expected>

// Believable sample entries for a decoy vault: 8 to 13 accounts at well-known services, with
// plausible account names, generated passwords (shorter and without symbols for older accounts),
// creation dates 30 to 1,400 days back, the odd note, and the first two marked as favourites.
namespace DecoyVaultFactory {

// A well-known service a sample entry can be made for.
struct Service
{
    QString title;
    QString url;
    QStringList usernamePool; // one is drawn; "user" when empty
};

// What the sample entries are drawn from: the services (each used at most once, so at least 13 give
// every count its chance) and the notes an entry gets one time in five (an empty one stands for none).
struct Catalogue
{
    QList<Service> services;
    QStringList notes;
};

// A new random set on every call. Fails as a whole (no partial list, no entry with a password that
// was not fully random) when the random source fails.
[[nodiscard]] std::expected<QList<VaultEntry>, GeneratorError>
generateEntries(Timestamp now, const Catalogue &catalogue, const RandomSource &random = RandomSource::system());

} // namespace DecoyVaultFactory
