#pragma once

#include "Interchange/InterchangeError.h"
#include "VaultError.h"

#include <QString>

// Short Chinese descriptions of the core's errors, which carry no text of their own: one wording
// for each error wherever the application, the command line or a sync message shows it.
namespace ErrorText {
QString describe(const VaultErrors::Error &error);
QString describe(VaultErrors::UnlockError error);
QString describe(const CryptoError &error);
QString describe(StoreError error);
QString describe(InterchangeError error);
} // namespace ErrorText
