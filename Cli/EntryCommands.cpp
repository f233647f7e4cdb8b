// The commands that read and change the entries of the vault the password opens.
#include "Commands.h"

#include "Console.h"
#include "EntryEditing.h"
#include "EntryLookup.h"
#include "EntryOutput.h"
#include "ErrorText.h"
#include "Generator/PasswordGenerator.h"
#include "Generator/SecureDraw.h"
#include "Models/UuidText.h"
#include "Prompts.h"
#include "Query/EntryQuery.h"
#include "TOTP/TOTPGenerator.h"
#include "VaultSession.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

using SessionPointer = std::unique_ptr<VaultSession>;

// Opens the folder and the vault of the next input line's password.
std::expected<SessionPointer, ExitCode> openUnlocked(const Invocation &invocation)
{
    auto session = VaultSession::open(invocation);
    if (!session)
        return session;
    if (auto unlocked = (*session)->readPasswordAndUnlock(); !unlocked)
        return std::unexpected(unlocked.error());
    return session;
}

// The open vault and the entry that ENTRY names in it.
struct OpenEntry
{
    // Kept beside the entry because edit and remove write through this session after the lookup.
    // The entry is a copy that the lookup returned by value, so changing it leaves the vault alone
    // until updateEntry takes it.
    SessionPointer session;
    VaultEntry entry;
};

std::expected<OpenEntry, ExitCode> openUnlockedEntry(const Invocation &invocation)
{
    auto session = openUnlocked(invocation);
    if (!session)
        return std::unexpected(session.error());
    auto entry = EntryLookup::find((*session)->vault().entries(), invocation.argument());
    if (!entry)
        return std::unexpected(entry.error());
    return OpenEntry {std::move(*session), std::move(*entry)};
}

// --length belongs to --generate.
std::expected<void, ExitCode> checkGenerateOptions(const Invocation &invocation)
{
    // add and edit call this before they ask for a password. --length 30 alone is refused here,
    // --generate alone passes with the default length 20, and --generate --length 5000 fails
    // because the limit is 4096.
    if (invocation.has(QStringLiteral("length")) && !invocation.has(QStringLiteral("generate"))) {
        Console::error(QStringLiteral("--length 只能与 --generate 一起使用"));
        return std::unexpected(ExitCode::usage);
    }
    if (!invocation.has(QStringLiteral("generate")))
        return {};
    if (auto length = EntryEditing::generatedLength(invocation); !length)
        return std::unexpected(length.error());
    return {};
}

// A generated password of --length characters with every class, as the generator panel makes them.
std::expected<QString, ExitCode> generatedPassword(const Invocation &invocation)
{
    PasswordGenerator::Options options;
    // Dereferenced without a check: add and edit have both run checkGenerateOptions on the same
    // invocation, which refuses a bad length. A new caller must do the same first.
    options.length = *EntryEditing::generatedLength(invocation);
    auto password = PasswordGenerator().generate(options);
    if (!password) {
        Console::error(QStringLiteral("无法生成密码：安全随机数源不可用"));
        return std::unexpected(ExitCode::failure);
    }
    return std::move(*password);
}

// An entry password from the input: typed twice on a terminal. The entry gets its own copy of the
// text, so that wiping the input does not reach into the vault's contents.
std::expected<QString, ExitCode> readEntryPassword(QStringView prompt)
{
    const auto secret = Prompts::readNewSecret(prompt, QStringLiteral("条目密码"));
    if (!secret)
        return std::unexpected(secret.error());
    if (!secret->repeatMatches()) {
        Console::error(QStringLiteral("两次输入不一致"));
        return std::unexpected(ExitCode::usage);
    }
    const QString &text = secret->value.text();
    // Building from pointer and length copies the characters into a new buffer. Returning text
    // itself would share the secret's buffer through Qt's implicit sharing.
    return QString(text.constData(), text.size());
}

ExitCode reportWriteFailure(const VaultErrors::Error &error)
{
    Console::error(QStringLiteral("保存失败：") + ErrorText::describe(error));
    return ExitCode::failure;
}

// The option must have been given, since its value is dereferenced unchecked; totp tests has()
// first. Both bounds are inclusive. Text that is no decimal number, or one too large for 64 bits,
// clears ok and gives nullopt, as does a value out of range: with 1 to 9, "0" and "10" are both
// refused.
std::optional<qint64> integerOption(const Invocation &invocation, const QString &name, qint64 low, qint64 high)
{
    bool ok = false;
    const qint64 value = invocation.value(name)->toLongLong(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace

namespace Commands {

ExitCode list(const Invocation &invocation)
{
    // A missing --filter means all. An unknown name is refused before the vault is opened, so no
    // password is asked for in vain.
    const auto filter = EntryFilters::named(invocation.value(QStringLiteral("filter")).value_or(QStringLiteral("all")));
    if (!filter) {
        Console::error(QStringLiteral("--filter 只能是 all、favorites 或 totp"));
        return ExitCode::usage;
    }
    auto session = openUnlocked(invocation);
    if (!session)
        return session.error();
    // The home screen's list: the filter, then the search text exactly as given; the order stays.
    EntryQuery query;
    query.setEntries((*session)->vault().entries());
    const QList<VaultEntry> shown
        = query.filtered(*filter, invocation.value(QStringLiteral("search")).value_or(QString()));
    // The list carries neither passwords nor TOTP secrets, at most whether a secret exists, so it
    // goes through the ordinary buffered output, unlike show.
    if (invocation.has(QStringLiteral("json")))
        Console::outBytes(EntryOutput::listJson(shown));
    else
        Console::out(EntryOutput::listText(shown));
    return ExitCode::done;
}

ExitCode show(const Invocation &invocation)
{
    const auto opened = openUnlockedEntry(invocation);
    if (!opened)
        return opened.error();
    const bool reveal = invocation.has(QStringLiteral("reveal"));
    if (invocation.has(QStringLiteral("json"))) {
        // Not const, because outSecretBytes wipes the bytes after writing them. Masked output goes
        // the same way.
        QByteArray json = EntryOutput::detailJson(opened->entry, reveal);
        Console::outSecretBytes(json);
    } else {
        QString text = EntryOutput::detailText(opened->entry, reveal);
        Console::outSecret(text);
    }
    return ExitCode::done;
}

// Input lines are consumed in a fixed order: the vault password, then the entry password unless
// --generate is given, then the TOTP secret for --totp, then all the rest as notes for --notes.
// Piped input for add --totp --notes is therefore vault password, entry password, secret, notes.
// Reordering the reads would put one secret into another's field.
ExitCode add(const Invocation &invocation)
{
    if (auto checked = checkGenerateOptions(invocation); !checked)
        return checked.error();
    VaultEntry entry;
    if (auto applied = EntryEditing::applyFieldOptions(invocation, entry); !applied)
        return applied.error();
    // Drawn before the vault is opened, so that an unavailable random source ends the command
    // before any password is typed.
    const auto id = SecureDraw::uuid(RandomSource::system());
    if (!id) {
        Console::error(QStringLiteral("安全随机数源不可用"));
        return ExitCode::failure;
    }
    entry.id = *id;

    auto session = openUnlocked(invocation);
    if (!session)
        return session.error();
    const auto password = invocation.has(QStringLiteral("generate")) ? generatedPassword(invocation)
                                                                     : readEntryPassword(QStringLiteral("条目密码："));
    if (!password)
        return password.error();
    entry.password = *password;
    // Must stay after the entry password: --notes reads to the end of the input and would leave
    // nothing for a later read.
    if (auto read = EntryEditing::readPrivateFields(invocation, entry); !read)
        return read.error();

    // The manager stamps the creation and update times.
    if (auto added = (*session)->vault().addEntry(entry); !added)
        return reportWriteFailure(added.error());
    // The id is all that goes to standard output, so a script can capture it and pass it as ENTRY
    // to show or edit; the confirmation goes to standard error.
    Console::out(UuidText::canonical(entry.id) + u'\n');
    Console::error(QStringLiteral("已添加「%1」").arg(entry.title));
    return ExitCode::done;
}

ExitCode edit(const Invocation &invocation)
{
    const bool newPassword = invocation.has(QStringLiteral("password"));
    if (newPassword && invocation.has(QStringLiteral("generate"))) {
        Console::error(QStringLiteral("--password 与 --generate 不能同时使用"));
        return ExitCode::usage;
    }
    if (auto checked = checkGenerateOptions(invocation); !checked)
        return checked.error();
    if (invocation.options.empty()) {
        Console::error(QStringLiteral("没有要修改的字段：请给出 --title、--password 等选项"));
        return ExitCode::usage;
    }
    // The options are checked on a scratch entry first, so that a refused one costs no unlock.
    VaultEntry scratch;
    if (auto applied = EntryEditing::applyFieldOptions(invocation, scratch); !applied)
        return applied.error();

    auto opened = openUnlockedEntry(invocation);
    if (!opened)
        return opened.error();
    // A reference to the looked-up copy, not to the vault's own entry. A failure before
    // updateEntry therefore leaves the stored entry as it was, even when some fields here are
    // already changed.
    VaultEntry &entry = opened->entry;
    if (auto applied = EntryEditing::applyFieldOptions(invocation, entry); !applied)
        return applied.error();
    if (newPassword || invocation.has(QStringLiteral("generate"))) {
        // The two options exclude each other by the check at the top, so one source is used. With
        // neither, the stored password stays.
        const auto password
            = newPassword ? readEntryPassword(QStringLiteral("新密码：")) : generatedPassword(invocation);
        if (!password)
            return password.error();
        entry.password = *password;
    }
    if (auto read = EntryEditing::readPrivateFields(invocation, entry); !read)
        return read.error();
    if (auto updated = opened->session->vault().updateEntry(entry); !updated)
        return reportWriteFailure(updated.error());
    // The title is read after the options were applied, so a renamed entry is reported under its
    // new title.
    Console::error(QStringLiteral("已修改「%1」").arg(entry.title));
    return ExitCode::done;
}

ExitCode remove(const Invocation &invocation)
{
    const auto opened = openUnlockedEntry(invocation);
    if (!opened)
        return opened.error();
    // Deletes by the id the lookup found, not by the ENTRY text, which may have been a title. The
    // local copy still holds the title for the message below.
    if (auto deleted = opened->session->vault().deleteEntry(opened->entry.id); !deleted)
        return reportWriteFailure(deleted.error());
    Console::error(QStringLiteral("已删除「%1」").arg(opened->entry.title));
    return ExitCode::done;
}

ExitCode totp(const Invocation &invocation)
{
    TOTPGenerator::Parameters params = TOTPGenerator::Parameters::standard;
    if (invocation.has(QStringLiteral("digits"))) {
        const auto digits = integerOption(invocation, QStringLiteral("digits"), 1, 9);
        if (!digits) {
            Console::error(QStringLiteral("--digits 必须是 1 到 9 之间的整数"));
            return ExitCode::usage;
        }
        params.digits = *digits;
    }
    Timestamp at = Timestamp::now();
    if (invocation.has(QStringLiteral("at"))) {
        const auto seconds = integerOption(invocation, QStringLiteral("at"), 0, std::numeric_limits<qint64>::max());
        if (!seconds) {
            Console::error(QStringLiteral("--at 必须是不小于 0 的整数（UNIX 秒）"));
            return ExitCode::usage;
        }
        at = Timestamp::fromSeconds(double(*seconds));
    }

    const auto opened = openUnlockedEntry(invocation);
    if (!opened)
        return opened.error();
    const VaultEntry *entry = &opened->entry;
    // Guards the dereference of totpSecret below. An entry without a secret was still found, hence
    // status 5 and not entryNotFound.
    if (!EntryOutput::hasTOTP(*entry)) {
        Console::error(QStringLiteral("「%1」没有两步验证密钥").arg(entry->title));
        return ExitCode::failure;
    }
    // Both calls get the same moment, so the seconds left belong to the code printed. Reading the
    // clock twice could pair an old code with a new period's count.
    const auto code = TOTPGenerator::generate(*entry->totpSecret, params, at);
    const auto remaining = TOTPGenerator::remainingSeconds(params, at);
    if (!code || !remaining) {
        Console::error(QStringLiteral("无法用「%1」的密钥生成验证码").arg(entry->title));
        return ExitCode::failure;
    }
    if (invocation.has(QStringLiteral("json"))) {
        const QJsonObject object {{QStringLiteral("code"), *code}, {QStringLiteral("remaining"), *remaining}};
        Console::outBytes(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    } else {
        Console::out(QStringLiteral("%1\t还剩 %2 秒\n").arg(*code).arg(*remaining));
    }
    return ExitCode::done;
}

ExitCode exportEntries(const Invocation &invocation)
{
    if (!invocation.has(QStringLiteral("json")) && !invocation.has(QStringLiteral("format"))) {
        Console::error(QStringLiteral("请用 --json 或 --format 选择导出格式"));
        return ExitCode::usage;
    }
    // With --json --output FILE the work is handed over, and the missing --format falls back to
    // json there. What stays here is --json alone, printed to standard output.
    if (invocation.has(QStringLiteral("format")) || invocation.has(QStringLiteral("output")))
        return exportToFile(invocation);
    auto session = openUnlocked(invocation);
    if (!session)
        return session.error();
    Console::error(QStringLiteral("警告：导出的内容是明文，包含所有密码。请妥善保管，用完立即删除。"));
    Console::outBytes(EntryOutput::exportJson((*session)->vault().entries()));
    return ExitCode::done;
}

} // namespace Commands
