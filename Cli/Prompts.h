#pragma once

#include "Crypto/SecretText.h"
#include "ExitCode.h"

#include <QStringView>

#include <expected>
#include <optional>

// Reading secrets for the commands, with their messages on standard error.
namespace Prompts {
// One secret; what names it in a message about missing or unreadable input.
[[nodiscard]] std::expected<SecretText, ExitCode> readSecret(QStringView prompt, QStringView what);

// A new secret: on a terminal it is typed twice and both are returned, so that the caller can apply
// its checks in its own order; from a pipe it is one line and repeat stays empty.
struct NewSecret
{
    SecretText value;
    std::optional<SecretText> repeat;

    bool repeatMatches() const;
};
[[nodiscard]] std::expected<NewSecret, ExitCode> readNewSecret(QStringView prompt, QStringView what);
} // namespace Prompts
