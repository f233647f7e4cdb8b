// The commands that set master passwords: first-run setup and the master-password change.
#include "Commands.h"

#include "Console.h"
#include "DecoyCatalogue.h"
#include "ErrorText.h"
#include "Generator/DecoyVaultFactory.h"
#include "PasswordRules.h"
#include "Prompts.h"
#include "VaultSession.h"

#include <QCoroTask>

namespace {

// The setup wizard's texts.
const QString tooShort = QStringLiteral("密码至少 4 位（建议 8 位以上）");
const QString mismatch = QStringLiteral("两次输入不一致");
const QString decoyTooShort = QStringLiteral("迷惑密码至少 4 位");
const QString decoySameAsReal = QStringLiteral("迷惑密码必须与主密码不同");

ExitCode refuse(const QString &message)
{
    Console::error(message);
    return ExitCode::usage;
}

// Typed twice on a terminal: the wizard counts canonically equivalent forms as the same.
bool repeatIsEquivalent(const Prompts::NewSecret &secret)
{
    return !secret.repeat || PasswordRules::equivalent(secret.value.text(), secret.repeat->text());
}

} // namespace

namespace Commands {

ExitCode init(const Invocation &invocation)
{
    auto session = VaultSession::openForSetup(invocation);
    if (!session)
        return session.error();
    VaultSession &opened = **session;
    // Setup would add two more vaults beside the existing ones; the wizard only runs on an empty folder.
    if (opened.vault().phase() != OpenVaultSession::Phase::needsSetup) {
        Console::error(QStringLiteral("这个文件夹里已经有保险库，无需再初始化"));
        return ExitCode::failure;
    }

    // The wizard's checks in its order: each password's length before its repetition, and the
    // master password's checks before the decoy password is asked for.
    const auto real = Prompts::readNewSecret(QStringLiteral("主密码："), QStringLiteral("主密码"));
    if (!real)
        return real.error();
    if (!PasswordRules::isLongEnough(real->value.text()))
        return refuse(tooShort);
    if (!repeatIsEquivalent(*real))
        return refuse(mismatch);

    const auto decoy = Prompts::readNewSecret(QStringLiteral("迷惑密码："), QStringLiteral("迷惑密码"));
    if (!decoy)
        return decoy.error();
    if (!PasswordRules::isLongEnough(decoy->value.text()))
        return refuse(decoyTooShort);
    if (!repeatIsEquivalent(*decoy))
        return refuse(mismatch);
    if (PasswordRules::equivalent(decoy->value.text(), real->value.text()))
        return refuse(decoySameAsReal);

    QList<VaultEntry> decoyEntries;
    if (!invocation.has(QStringLiteral("no-samples"))) {
        auto samples = DecoyVaultFactory::generateEntries(Timestamp::now(), DecoyCatalogue::standard());
        if (!samples) {
            Console::error(QStringLiteral("创建失败：安全随机数源不可用"));
            return ExitCode::failure;
        }
        decoyEntries = std::move(*samples);
    }

    if (Console::errorIsTerminal())
        Console::error(QStringLiteral("正在用 600,000 轮 PBKDF2 派生密钥…"));
    const auto created = QCoro::waitFor(opened.access().setup(real->value.text(), decoy->value.text(), decoyEntries));
    if (!created) {
        Console::error(QStringLiteral("创建失败：") + ErrorText::describe(created.error()));
        return ExitCode::failure;
    }
    Console::error(QStringLiteral("保险库已创建。用主密码或迷惑密码解锁。"));
    return ExitCode::done;
}

ExitCode passwd(const Invocation &invocation)
{
    auto session = VaultSession::open(invocation);
    if (!session)
        return session.error();
    const auto current = Prompts::readSecret(QStringLiteral("当前密码："), QStringLiteral("当前密码"));
    if (!current)
        return current.error();
    const auto next = Prompts::readNewSecret(QStringLiteral("新主密码："), QStringLiteral("新主密码"));
    if (!next)
        return next.error();
    // Checked before the vault is opened, so that a refused password costs no key derivation.
    if (!PasswordRules::isLongEnough(next->value.text()))
        return refuse(tooShort);
    if (!next->repeatMatches())
        return refuse(mismatch);

    if (auto unlocked = (*session)->unlock(*current); !unlocked)
        return unlocked.error();
    const auto changed = QCoro::waitFor((*session)->access().changeMasterPassword(next->value.text()));
    if (!changed) {
        Console::error(QStringLiteral("修改失败：") + ErrorText::describe(changed.error()));
        // A new password that cannot be used is refused input, like one that is too short.
        const bool refused = changed.error() == VaultErrors::Error(VaultErrors::UnlockError::passwordUnavailable);
        return refused ? ExitCode::usage : ExitCode::failure;
    }
    Console::error(QStringLiteral("主密码已修改（只影响刚才打开的保险库）。"));
    return ExitCode::done;
}

ExitCode link(const Invocation &invocation)
{
    auto session = VaultSession::open(invocation);
    if (!session)
        return session.error();
    const auto master = Prompts::readSecret(QStringLiteral("主密码："), QStringLiteral("主密码"));
    if (!master)
        return master.error();
    const auto other = Prompts::readSecret(QStringLiteral("迷惑密码："), QStringLiteral("迷惑密码"));
    if (!other)
        return other.error();
    if (!PasswordRules::isLongEnough(other->text()))
        return refuse(decoyTooShort);

    if (auto unlocked = (*session)->unlock(*master); !unlocked)
        return unlocked.error();
    const auto linked = QCoro::waitFor((*session)->access().linkVault(other->text()));
    if (!linked) {
        Console::error(QStringLiteral("关联失败：") + ErrorText::describe(linked.error()));
        // A decoy password that opens no other vault, or the open vault itself, is a wrong password here.
        const bool wrongPassword = linked.error() == VaultErrors::Error(VaultErrors::UnlockError::wrongPassword)
            || linked.error() == VaultErrors::Error(VaultErrors::UnlockError::linkToOpenVault);
        return wrongPassword ? ExitCode::wrongPasswordOrNoVault : ExitCode::failure;
    }
    Console::error(QStringLiteral("已关联：以后每次保存和同步，两个保险库一起更新。"));
    return ExitCode::done;
}

} // namespace Commands
