/*
 * Supplies the describe overload for import and export errors, using the same switch and closing
 * fallback as the other overloads.
 */
#include "ErrorText.h"

namespace ErrorText {

QString describe(InterchangeError error)
{
    switch (error) {
    case InterchangeError::unreadableFile:
        return QStringLiteral("无法读取文件");
    case InterchangeError::fileTooLarge:
        // The limit is part of the text, so it has to be edited whenever the size check changes.
        return QStringLiteral("文件超过 256 MiB");
    case InterchangeError::unknownFormat:
        return QStringLiteral("无法识别的文件格式");
    case InterchangeError::invalidUtf8:
        return QStringLiteral("文件不是有效的 UTF-8 文本");
    case InterchangeError::missingColumn:
        return QStringLiteral("CSV 缺少必需的列");
    case InterchangeError::malformed:
        return QStringLiteral("文件内容已损坏");
    case InterchangeError::wrongKey:
        return QStringLiteral("数据库密码或密钥文件不正确");
    case InterchangeError::tampered:
        return QStringLiteral("数据库已损坏或被篡改");
    case InterchangeError::unsupportedCipher:
        return QStringLiteral("不支持的加密算法");
    case InterchangeError::unsupportedKdf:
        return QStringLiteral("不支持的密钥派生参数");
    case InterchangeError::unsupportedVersion:
        return QStringLiteral("不支持的数据库版本");
    case InterchangeError::noOpenVault:
        return QStringLiteral("没有打开的保险库");
    case InterchangeError::vaultWriteFailed:
        // This message also tells the user that no entry was imported, so return this error only
        // when the vault was left without any of the new entries.
        return QStringLiteral("无法写入保险库，未导入任何条目");
    case InterchangeError::writeFailed:
        return QStringLiteral("无法写入导出文件");
    case InterchangeError::cryptoFailed:
        return QStringLiteral("加密操作失败");
    }
    return QStringLiteral("未知错误");
}

} // namespace ErrorText
