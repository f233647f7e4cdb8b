/*
 * Turns the error types of the vault code into Chinese sentences for the user, with one describe()
 * overload per type and one for the variant that combines them. The switches have no default
 * branch, so a compiler can warn when a new enumerator has no text. The return after each switch
 * serves values that match no case.
 */
#include "ErrorText.h"

#include <variant>

namespace ErrorText {

QString describe(VaultErrors::UnlockError error)
{
    using UnlockError = VaultErrors::UnlockError;
    switch (error) {
    case UnlockError::wrongPassword:
        return QStringLiteral("密码不正确");
    case UnlockError::noVaults:
        return QStringLiteral("没有保险库");
    case UnlockError::setupPasswordsIdentical:
        return QStringLiteral("迷惑密码必须与主密码不同");
    case UnlockError::passwordTooShort:
        // The minimum of 4 is part of the sentence, so a changed limit has to be changed here too.
        return QStringLiteral("密码至少 4 位（建议 8 位以上）");
    case UnlockError::keychainFailed:
        return QStringLiteral("钥匙串操作失败");
    case UnlockError::vaultChanged:
        return QStringLiteral("保险库在操作期间已被锁定或切换");
    case UnlockError::linkRefused:
        return QStringLiteral("这两个保险库不能互相关联");
    case UnlockError::linkToOpenVault:
        return QStringLiteral("这是当前保险库自己的密码，不能关联");
    case UnlockError::passwordUnavailable:
        return QStringLiteral("这个密码不能使用，请换一个");
    }
    return QStringLiteral("未知错误");
}

QString describe(const CryptoError &error)
{
    using Code = CryptoError::Code;
    switch (error.code) {
    case Code::unsupportedVersion:
        // The only text that uses more than the code: version 9 ends the sentence with 9.
        return QStringLiteral("不支持的保险库格式版本 %1").arg(error.version);
    case Code::invalidFormat:
        return QStringLiteral("保险库数据已损坏");
    case Code::wrongPassword:
        // The same words as for UnlockError::wrongPassword, so the user reads one message
        // whichever type reports it.
        return QStringLiteral("密码不正确");
    case Code::encodingFailed:
        return QStringLiteral("无法编码保险库数据");
    case Code::derivationFailed:
        return QStringLiteral("密钥派生失败");
    case Code::randomSourceFailed:
        return QStringLiteral("安全随机数源不可用");
    }
    return QStringLiteral("加密操作失败");
}

QString describe(StoreError error)
{
    switch (error) {
    case StoreError::vaultNotFound:
        return QStringLiteral("找不到保险库文件");
    case StoreError::readFailed:
        return QStringLiteral("无法读取保险库文件");
    case StoreError::decodingFailed:
        return QStringLiteral("保险库文件格式不正确");
    case StoreError::writeFailed:
        return QStringLiteral("无法写入保险库文件");
    case StoreError::folderUnavailable:
        return QStringLiteral("无法使用保险库文件夹");
    }
    return QStringLiteral("文件操作失败");
}

QString describe(const VaultErrors::Error &error)
{
    // The overload is picked at compile time for each alternative. A new alternative needs its own
    // describe() above: without one it could convert back to the variant and call this function
    // again without end, instead of failing to compile.
    return std::visit([](const auto &alternative) { return describe(alternative); }, error);
}

} // namespace ErrorText
