#pragma once

#include "VaultManager.h"

#include <QString>

// Chinese descriptions of the core's errors, which carry no text of their own.
namespace ErrorText {
QString describe(const VaultManager::Error &error);
QString describe(VaultManager::UnlockError error);
QString describe(const CryptoError &error);
QString describe(StoreError error);
} // namespace ErrorText
