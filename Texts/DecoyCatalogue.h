#pragma once

#include "Generator/DecoyVaultFactory.h"

// The accounts a decoy vault's sample entries are made from: services a user in China would keep
// logins for, with plausible account names and notes.
namespace DecoyCatalogue {
const DecoyVaultFactory::Catalogue &standard();
} // namespace DecoyCatalogue
