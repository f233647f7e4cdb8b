// Sync from the command line, with the application's sync settings and secret store.
#include "Commands.h"

#include "Console.h"
#include "Prompts.h"
#include "Storage/SecretServiceStore.h"
#include "Sync/SyncSettings.h"
#include "SyncCoordinator.h"
#include "SyncErrorText.h"
#include "SyncStatus.h"
#include "VaultSession.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace {

using Outcome = SyncEngine::VaultSyncOutcome;

// These identifiers are the values of the JSON output, so changing one changes what scripts parse;
// the wording for people is in outcomeText. The switch has no default, which lets a compiler warn
// about an enumerator without a case.
QString outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::upToDate:
        return QStringLiteral("upToDate");
    case Outcome::pushed:
        return QStringLiteral("pushed");
    case Outcome::fastForwarded:
        return QStringLiteral("fastForwarded");
    case Outcome::merged:
        return QStringLiteral("merged");
    case Outcome::conflictNeedsUnlock:
        return QStringLiteral("conflictNeedsUnlock");
    }
    // Reached only by a value outside the cases above, which then prints as empty text.
    return {};
}

QString outcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::upToDate:
        return QStringLiteral("已是最新");
    case Outcome::pushed:
        return QStringLiteral("已上传");
    case Outcome::fastForwarded:
        return QStringLiteral("已更新为服务器上的版本");
    case Outcome::merged:
        return QStringLiteral("已合并");
    case Outcome::conflictNeedsUnlock:
        return QStringLiteral("需要解锁后才能合并");
    }
    return {};
}

// Prints one entry per vault, in the map's order for text. With no results, JSON mode still prints
// an object, {}, while text mode prints an empty string.
void printResults(const std::map<QUuid, SyncEngine::VaultResult> &results, bool json)
{
    QJsonObject object;
    QString lines;
    for (const auto &[vaultID, result] : results) {
        // QUuid writes its hex digits in lower case; both output forms show them in upper case.
        const QString id = vaultID.toString(QUuid::WithoutBraces).toUpper();
        if (json) {
            // The type of the value tells the two cases apart: a plain string such as "merged" is
            // an outcome, an object with an "error" key is a failure of that vault alone.
            object.insert(
                id,
                result ? QJsonValue(outcomeName(*result))
                       : QJsonValue(QJsonObject {{QStringLiteral("error"), SyncErrorText::describe(result.error())}}));
        } else {
            lines += id + QStringLiteral("  ")
                + (result ? outcomeText(*result) : SyncErrorText::describe(result.error())) + u'\n';
        }
    }
    if (json)
        Console::outBytes(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    else
        Console::out(lines);
}

// The client of the saved settings, or of --server and --pin with a token read from the input.
std::expected<SyncClient, ExitCode> clientFor(const Invocation &invocation, std::optional<SecretText> &token)
{
    SyncSettings settings;
    if (invocation.has(QStringLiteral("server"))) {
        auto read = Prompts::readSecret(QStringLiteral("Token："), QStringLiteral("Token"));
        if (!read)
            return std::unexpected(read.error());
        // The token moves into the caller's optional because a local SecretText would be wiped on
        // return, and with it the characters of any shallow copy in the settings or the client.
        token = std::move(*read);
        // The pin can be dereferenced here because sync() has already refused --server without
        // --pin. The final true is the enabled flag, which syncConfig derives from --disable.
        settings = SyncSettings::fromEntered(*invocation.value(QStringLiteral("server")), token->text(),
                                             *invocation.value(QStringLiteral("pin")), true);
        if (!settings.isConfigured()) {
            Console::error(QStringLiteral("同步服务器地址和 Token 不能为空"));
            return std::unexpected(ExitCode::usage);
        }
    } else {
        QSettings defaults;
        SecretServiceStore secrets;
        settings = QCoro::waitFor(SyncSettings::load(defaults, secrets));
        // Incomplete saved settings are a failure, whereas an empty address or token given for a
        // one-off server is a usage error.
        if (!settings.isConfigured()) {
            Console::error(QStringLiteral("同步未配置：请先运行「vellumor-cli sync-config」"));
            return std::unexpected(ExitCode::failure);
        }
    }
    // Both sources meet here, so an unusable address ends with the usage status even when it came
    // from the saved settings.
    auto client = settings.makeClient();
    if (!client) {
        Console::error(QStringLiteral("同步服务器地址无效：%1").arg(settings.serverURLString));
        return std::unexpected(ExitCode::usage);
    }
    return std::move(*client);
}

} // namespace

namespace Commands {

// Runs one sync of the unlocked session and returns done only if syncNow reports success. The
// options are checked before anything is opened or prompted for, so a wrong combination never
// costs a typed password.
ExitCode sync(const Invocation &invocation)
{
    // A one-off server needs its pin, and a pin means nothing without its server.
    if (invocation.has(QStringLiteral("server")) != invocation.has(QStringLiteral("pin"))) {
        Console::error(QStringLiteral("--server 与 --pin 必须一起使用"));
        return ExitCode::usage;
    }
    auto session = VaultSession::open(invocation);
    if (!session)
        return session.error();
    // The master password comes first, then (for a one-off server) the token.
    if (auto unlocked = (*session)->readPasswordAndUnlock(); !unlocked)
        return unlocked.error();
    // Declared before the client and the coordinator, so it is destroyed after them and the token
    // is not wiped while they may still use it. It stays empty when the saved settings are used.
    std::optional<SecretText> token;
    auto client = clientFor(invocation, token);
    if (!client)
        return client.error();

    // Declared before the coordinator that reports into it, so it outlives the coordinator and can
    // be read once the sync is over.
    SyncStatus status;
    SyncCoordinator coordinator((*session)->vault(), status, Clock::system(), RandomSource::system());
    coordinator.setSyncMessageWording(SyncErrorText::message);
    const bool succeeded = QCoro::waitFor(coordinator.syncNow(std::move(*client)));
    // Printed whether or not the sync succeeded, since some vaults may have an outcome while
    // others failed. The overall message goes out separately through Console::error, which keeps
    // it out of the JSON.
    printResults(coordinator.lastSyncResults(), invocation.has(QStringLiteral("json")));
    if (!succeeded && status.syncMessage())
        Console::error(*status.syncMessage());
    return succeeded ? ExitCode::done : ExitCode::syncProblems;
}

// Saves the settings without contacting the server or opening a vault. Both server and pin must be
// present in the invocation, as their values are dereferenced untested.
ExitCode syncConfig(const Invocation &invocation)
{
    auto token = Prompts::readSecret(QStringLiteral("Token："), QStringLiteral("Token"));
    if (!token)
        return token.error();
    // With --disable the address, pin and token are still passed on for saving; only the enabled
    // flag becomes false.
    const SyncSettings settings = SyncSettings::fromEntered(*invocation.value(QStringLiteral("server")), token->text(),
                                                            *invocation.value(QStringLiteral("pin")),
                                                            !invocation.has(QStringLiteral("disable")));
    QSettings defaults;
    SecretServiceStore secrets;
    const auto saved = QCoro::waitFor(settings.save(defaults, secrets));
    // QSettings may delay its writes, so they are forced out here; otherwise the status() check
    // below could miss a write error. This comes before the token result is tested, so the other
    // settings are written even if storing the token failed.
    defaults.sync();
    if (!saved) {
        // The rest is saved, but without the token sync cannot run; say so rather than pretend.
        Console::error(QStringLiteral("Token 未能存入系统密钥环，同步设置未完整保存"));
        return ExitCode::failure;
    }
    if (defaults.status() != QSettings::NoError) {
        Console::error(QStringLiteral("无法写入同步设置"));
        return ExitCode::failure;
    }
    return ExitCode::done;
}

} // namespace Commands
