#pragma once

#include "VaultManager.h"

#include <QString>

// Short Chinese descriptions of the vault manager's errors, which carry no text of their own, for
// screens that report a failed operation ("创建失败：" + description).
namespace ManagerErrorText {
QString describe(const VaultManager::Error &error);
} // namespace ManagerErrorText
