/*
 * Opens the vault folder for a command and unlocks it, turning each failure into a printed message
 * and an exit status. The folder comes from the invocation or the default, a store is opened on
 * it, and the session builds its vault and access objects over that store. Commands that need an
 * existing vault go through open() and then unlock; first-run setup goes through openForSetup(),
 * which accepts a folder without vaults.
 */
#include "VaultSession.h"

#include "Console.h"
#include "DeviceName.h"
#include "ErrorText.h"
#include "Prompts.h"

#include <QCoroTask>
#include <QDir>
#include <QFileInfo>

namespace {

const QString noVaultMessage = QStringLiteral("没有保险库：请先运行「vellumor-cli init」创建");

// An absent option selects the default folder, but one given as empty text is refused as a usage
// error rather than treated as absent.
std::expected<QString, ExitCode> vaultDirectory(const Invocation &invocation)
{
    if (invocation.vaultDirectory) {
        if (invocation.vaultDirectory->isEmpty()) {
            Console::error(QStringLiteral("--vault-dir 不能为空"));
            return std::unexpected(ExitCode::usage);
        }
        return *invocation.vaultDirectory;
    }
    auto directory = VaultStore::defaultDirectory();
    if (!directory) {
        Console::error(QStringLiteral("无法确定保险库文件夹，请用 --vault-dir 指定"));
        return std::unexpected(ExitCode::failure);
    }
    return *directory;
}

} // namespace

// m_access is built from m_vault, so the class must declare m_vault first: members are initialised
// in declaration order, whatever the order of this list.
VaultSession::VaultSession(QString directory, std::shared_ptr<VaultStore> store)
    : m_directory(std::move(directory))
    , m_vault(std::move(store), DeviceName::current(), Clock::system(), RandomSource::system())
    , m_access(m_vault, Clock::system(), RandomSource::system())
{
}

VaultSession::~VaultSession() = default;

std::expected<std::unique_ptr<VaultSession>, ExitCode> VaultSession::open(const Invocation &invocation)
{
    const auto directory = vaultDirectory(invocation);
    if (!directory)
        return std::unexpected(directory.error());
    // Tested before the store is opened, so a mistyped path ends with the no-vault message.
    if (!QFileInfo(*directory).isDir()) {
        Console::error(noVaultMessage);
        return std::unexpected(ExitCode::wrongPasswordOrNoVault);
    }
    auto store = VaultStore::open(*directory);
    if (!store) {
        Console::error(ErrorText::describe(store.error()));
        return std::unexpected(ExitCode::failure);
    }
    std::unique_ptr<VaultSession> session(new VaultSession(*directory, std::move(*store)));
    if (session->vault().phase() == OpenVaultSession::Phase::needsSetup) {
        Console::error(noVaultMessage);
        return std::unexpected(ExitCode::wrongPasswordOrNoVault);
    }
    return session;
}

// Leaves out open()'s folder and phase checks, so the caller must test the phase itself, as init
// does before asking for passwords.
std::expected<std::unique_ptr<VaultSession>, ExitCode> VaultSession::openForSetup(const Invocation &invocation)
{
    const auto directory = vaultDirectory(invocation);
    if (!directory)
        return std::unexpected(directory.error());
    auto store = VaultStore::open(*directory);
    if (!store) {
        Console::error(QStringLiteral("无法创建保险库文件夹：%1").arg(QDir::toNativeSeparators(*directory)));
        return std::unexpected(ExitCode::failure);
    }
    return std::unique_ptr<VaultSession>(new VaultSession(*directory, std::move(*store)));
}

std::expected<void, ExitCode> VaultSession::readPasswordAndUnlock()
{
    auto password = Prompts::readSecret(QStringLiteral("密码："), QStringLiteral("主密码"));
    if (!password)
        return std::unexpected(password.error());
    return unlock(*password);
}

// waitFor returns only when the unlock has finished, so callers may let the password be wiped
// right afterwards.
std::expected<void, ExitCode> VaultSession::unlock(const SecretText &password)
{
    const auto unlocked = QCoro::waitFor(m_access.unlock(password.text()));
    if (unlocked)
        return {};
    // Only the message differs; both branches end with the same exit status.
    if (unlocked.error() == VaultErrors::UnlockError::noVaults) {
        Console::error(noVaultMessage);
    } else {
        // Whatever kept every vault shut, the answer is the lock screen's: nothing tells which vault exists.
        Console::error(QStringLiteral("密码不正确"));
    }
    return std::unexpected(ExitCode::wrongPasswordOrNoVault);
}
