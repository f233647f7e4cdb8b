/*
 * Turns each failed read into a message on standard error and an exit code, so a command only has
 * to pass the code on.
 */
#include "Prompts.h"

#include "Console.h"
#include "SecretInput.h"

namespace Prompts {

std::expected<SecretText, ExitCode> readSecret(QStringView prompt, QStringView what)
{
    auto secret = SecretInput::read(prompt);
    if (!secret) {
        Console::error(SecretInput::describe(secret.error(), what));
        // Missing, overlong or non-UTF-8 input is the user's to correct, so only a failing read
        // counts as failure.
        return std::unexpected(secret.error() == InputError::readFailed ? ExitCode::failure : ExitCode::usage);
    }
    return std::move(*secret);
}

bool NewSecret::repeatMatches() const
{
    // Typed twice means typed the same: exact text, as the setup screens compare.
    return !repeat || repeat->text() == value.text();
}

std::expected<NewSecret, ExitCode> readNewSecret(QStringView prompt, QStringView what)
{
    auto value = readSecret(prompt, what);
    if (!value)
        return std::unexpected(value.error());
    NewSecret secret {std::move(*value), std::nullopt};
    // Piped input has no repeat: init takes the master password from line one, the decoy from line
    // two.
    if (SecretInput::fromTerminal()) {
        auto repeat = readSecret(QStringLiteral("再次输入："), what);
        if (!repeat)
            return std::unexpected(repeat.error());
        secret.repeat = std::move(*repeat);
    }
    return secret;
}

} // namespace Prompts
