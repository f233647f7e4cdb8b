// The earlier vault files a sync kept before it replaced them: listing them and making one current again.
#include "Commands.h"

#include "Console.h"
#include "ErrorText.h"
#include "VaultSession.h"

#include <QLocale>

namespace {

using SessionPointer = std::unique_ptr<VaultSession>;

// Hands back a session only once its vault is open. When the unlock fails, the session is
// destroyed here and just the exit status goes on. VaultSession has already reported the failure,
// so the commands return that status without a message of their own.
std::expected<SessionPointer, ExitCode> openUnlocked(const Invocation &invocation)
{
    auto session = VaultSession::open(invocation);
    if (!session)
        return session;
    if (auto unlocked = (*session)->readPasswordAndUnlock(); !unlocked)
        return std::unexpected(unlocked.error());
    return session;
}

QString localTime(const Timestamp &time)
{
    return time.toDateTime().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

namespace Commands {

ExitCode versions(const Invocation &invocation)
{
    auto session = openUnlocked(invocation);
    if (!session)
        return session.error();
    OpenVaultSession &vault = (*session)->vault();
    // Dereferenced without a check, which relies on openUnlocked having succeeded.
    const QUuid vaultID = *vault.vaultID();
    const QList<VaultVersion> kept = vault.store()->listVersions(vaultID);
    if (kept.isEmpty()) {
        // Having no kept versions is not a failure: the status stays done and nothing goes to
        // Console::out.
        Console::error(QStringLiteral("没有保留的旧版本"));
        return ExitCode::done;
    }
    QString text;
    // A version that does not open still gets its line, so the numbering has no gaps.
    for (qsizetype index = 0; index < kept.size(); ++index) {
        // What the version holds shows only when it opens with this vault's key.
        const auto payload = vault.keptVersionPayload(kept[index].fileName);
        QString contents = QStringLiteral("无法打开");
        if (payload) {
            qsizetype visible = 0;
            // Deleted entries stay in the payload as marked entries and are left out: 5 entries
            // with 2 deleted count as 3.
            for (const VaultEntry &entry : payload->entries)
                visible += entry.isDeleted() ? 0 : 1;
            // The two texts go in through one arg call, which replaces both places in a single
            // pass, so a device name containing "%1" is not taken for a placeholder.
            contents = QStringLiteral("%1 个条目，%2 由 %3 修改")
                           .arg(visible)
                           .arg(localTime(payload->lastModifiedAt), payload->lastModifiedDevice);
        }
        // Numbers start at 1 here and restoreVersion subtracts 1 again, so both commands depend on
        // listVersions giving the same order.
        text += QStringLiteral("%1\t%2 被替换\t%3\n").arg(index + 1).arg(localTime(kept[index].savedAt), contents);
    }
    Console::out(text);
    return ExitCode::done;
}

ExitCode restoreVersion(const Invocation &invocation)
{
    bool isNumber = false;
    // The upper bound needs the list, and the list needs the open vault's identifier, so even
    // "abc" is refused only after the unlock.
    const int number = invocation.argument().toInt(&isNumber);
    auto session = openUnlocked(invocation);
    if (!session)
        return session.error();
    OpenVaultSession &vault = (*session)->vault();
    const QList<VaultVersion> kept = vault.store()->listVersions(*vault.vaultID());
    // With 3 versions kept, 1 to 3 pass while 0, 4 and "abc" are refused; with none kept every
    // number is refused. This keeps number - 1 inside the list.
    if (!isNumber || number < 1 || number > kept.size()) {
        Console::error(
            QStringLiteral("没有编号为 %1 的旧版本（运行「vellumor-cli versions」查看）").arg(invocation.argument()));
        return ExitCode::usage;
    }
    if (auto restored = vault.restoreVersion(kept[number - 1].fileName); !restored) {
        Console::error(QStringLiteral("恢复失败：") + ErrorText::describe(restored.error()));
        return ExitCode::failure;
    }
    Console::error(QStringLiteral("已恢复旧版本 %1，下次同步时与服务器合并").arg(number));
    return ExitCode::done;
}

} // namespace Commands
