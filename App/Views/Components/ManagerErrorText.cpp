/*
 * Turns a vault manager error into a short Chinese phrase. describe finds out which type the error
 * variant holds and passes the value to the helper for that type, whose switch picks the phrase.
 * Several codes may share a phrase, so the text can't be used to tell errors apart.
 */
#include "ManagerErrorText.h"

namespace {

QString describeUnlock(VaultManager::UnlockError error)
{
    switch (error) {
    case VaultManager::UnlockError::wrongPassword:
        return QStringLiteral("密码不正确");
    case VaultManager::UnlockError::noVaults:
        return QStringLiteral("没有找到保险库");
    case VaultManager::UnlockError::setupPasswordsIdentical:
        return QStringLiteral("两个密码不能相同");
    case VaultManager::UnlockError::passwordTooShort:
        return QStringLiteral("密码太短");
    case VaultManager::UnlockError::keychainFailed:
        return QStringLiteral("无法访问系统密钥环");
    case VaultManager::UnlockError::vaultChanged:
        return QStringLiteral("保险库已被锁定或切换");
    }
    // Reached only by a value that matches no case. Without a default label in the switch, the
    // compiler can warn when a new enumerator has no phrase.
    return QStringLiteral("未知错误");
}

QString describeCrypto(const CryptoError &error)
{
    switch (error.code) {
    case CryptoError::Code::derivationFailed:
        return QStringLiteral("密钥派生失败");
    case CryptoError::Code::randomSourceFailed:
        return QStringLiteral("系统随机数源不可用");
    case CryptoError::Code::unsupportedVersion:
        return QStringLiteral("不支持的保险库版本");
    case CryptoError::Code::wrongPassword:
        return QStringLiteral("密码不正确");
    case CryptoError::Code::invalidFormat:
    case CryptoError::Code::encodingFailed:
        return QStringLiteral("加密失败");
    }
    return QStringLiteral("加密失败");
}

QString describeStore(StoreError error)
{
    switch (error) {
    case StoreError::writeFailed:
        return QStringLiteral("无法写入保险库文件");
    case StoreError::folderUnavailable:
        return QStringLiteral("保险库文件夹不可用");
    case StoreError::vaultNotFound:
    case StoreError::readFailed:
    case StoreError::decodingFailed:
        return QStringLiteral("无法读取保险库文件");
    }
    return QStringLiteral("无法读写保险库文件");
}

} // namespace

QString ManagerErrorText::describe(const VaultManager::Error &error)
{
    if (const auto *unlock = std::get_if<VaultManager::UnlockError>(&error))
        return describeUnlock(*unlock);
    if (const auto *crypto = std::get_if<CryptoError>(&error))
        return describeCrypto(*crypto);
    // Only StoreError is left here. std::get throws std::bad_variant_access for any other type, so
    // a type added to the variant needs its own branch above.
    return describeStore(std::get<StoreError>(error));
}
