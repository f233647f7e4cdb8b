/*
 * Turns command-line options and private input lines into changes on an entry held by the caller;
 * nothing here saves it. applyFieldOptions() works from the arguments alone and can run before a
 * vault is open. readPrivateFields() consumes input, to its very end when notes are asked for, so
 * it has to come after the other reads. Refused values are reported here, and callers just pass
 * the exit code on.
 */
#include "EntryEditing.h"

#include "Console.h"
#include "Generator/PasswordGenerator.h"
#include "Prompts.h"
#include "SecretInput.h"
#include "TOTP/TOTPGenerator.h"

#include <QStringList>

namespace EntryEditing {
namespace {

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

QString trimmedTitle(const QString &title)
{
    qsizetype begin = 0;
    qsizetype end = title.size();
    while (begin < end && isSpaceOrTab(title[begin]))
        ++begin;
    // For a title of two spaces the first loop has moved begin to 2, this one stops at once, and
    // the slice of length 0 gives an empty title.
    while (end > begin && isSpaceOrTab(title[end - 1]))
        --end;
    return title.sliced(begin, end - begin);
}

std::optional<QString> normalizedTOTPSecret(const QString &typed)
{
    const QString value = trimmedTitle(typed);
    if (value.isEmpty())
        return std::nullopt;
    if (value.startsWith(QStringLiteral("otpauth://"))) {
        if (const auto parsed = TOTPGenerator::parseOTPAuthURL(value))
            return parsed->secret;
    }
    QString secret = value;
    // Inner spaces go too, so a secret typed in groups is joined: "jbsw y3dp" becomes JBSWY3DP.
    secret.remove(u' ');
    return secret.toUpper();
}

std::expected<void, ExitCode> applyFieldOptions(const Invocation &invocation, VaultEntry &entry)
{
    // Tested before a field is touched. The blank title below is found after its assignment, so
    // after an error the entry may be partly changed and should not be saved.
    if (invocation.has(QStringLiteral("favorite")) && invocation.has(QStringLiteral("no-favorite"))) {
        Console::error(QStringLiteral("--favorite 与 --no-favorite 不能同时使用"));
        return std::unexpected(ExitCode::usage);
    }
    if (const auto title = invocation.value(QStringLiteral("title"))) {
        entry.title = trimmedTitle(*title);
        if (entry.title.isEmpty()) {
            Console::error(QStringLiteral("标题不能为空"));
            return std::unexpected(ExitCode::usage);
        }
    }
    if (const auto username = invocation.value(QStringLiteral("username")))
        entry.username = *username;
    if (const auto url = invocation.value(QStringLiteral("url")))
        entry.url = *url;
    if (invocation.has(QStringLiteral("favorite")))
        entry.isFavorite = true;
    if (invocation.has(QStringLiteral("no-favorite")))
        entry.isFavorite = false;
    return {};
}

std::expected<void, ExitCode> readPrivateFields(const Invocation &invocation, VaultEntry &entry)
{
    if (invocation.has(QStringLiteral("totp"))) {
        const auto secret = Prompts::readSecret(QStringLiteral("TOTP 密钥："), QStringLiteral("TOTP 密钥"));
        if (!secret)
            return std::unexpected(secret.error());
        // A blank line gives nullopt, which removes a secret the entry already had.
        entry.totpSecret = normalizedTOTPSecret(secret->text());
    }
    if (invocation.has(QStringLiteral("notes"))) {
        // Every line up to the end of the input; an input that ends at once gives empty notes.
        QStringList lines;
        qsizetype total = 0;
        if (SecretInput::fromTerminal())
            Console::error(QStringLiteral("输入备注，以 Ctrl-D 结束："));
        for (;;) {
            auto line = SecretInput::read(QString());
            if (!line) {
                if (line.error() == InputError::endOfInput)
                    break;
                Console::error(SecretInput::describe(line.error(), QStringLiteral("备注")));
                return std::unexpected(line.error() == InputError::readFailed ? ExitCode::failure : ExitCode::usage);
            }
            // The extra 1 counts the line break. The lines "ab", "" and "c" count 3 + 1 + 2 = 6,
            // one more than the joined text holds.
            total += line->text().size() + 1;
            if (total > maximumNotesLength) {
                Console::error(SecretInput::describe(InputError::tooLong, QStringLiteral("备注")));
                return std::unexpected(ExitCode::usage);
            }
            lines.append(QString(line->text().constData(), line->text().size()));
        }
        entry.notes = lines.join(u'\n');
    }
    return {};
}

std::expected<qint64, ExitCode> generatedLength(const Invocation &invocation)
{
    const auto text = invocation.value(QStringLiteral("length"));
    if (!text)
        return PasswordGenerator::Options::defaults.length;
    bool ok = false;
    const qint64 length = text->toLongLong(&ok);
    // Text too large for a qint64 clears ok, so it is refused in the same way as letters are.
    if (!ok || length < 1 || length > maximumGeneratedLength) {
        Console::error(QStringLiteral("--length 必须是 1 到 %1 之间的整数").arg(maximumGeneratedLength));
        return std::unexpected(ExitCode::usage);
    }
    return length;
}

} // namespace EntryEditing
