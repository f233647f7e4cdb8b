#pragma once

#include "ExitCode.h"
#include "Invocation.h"
#include "Models/VaultEntry.h"

#include <QString>

#include <expected>
#include <optional>

// The field options of add and edit, applied with the entry edit screen's rules.
namespace EntryEditing {
// Leading and trailing spaces and tabs removed (and nothing else).
QString trimmedTitle(const QString &title);
// What the edit screen stores for a typed TOTP value: nothing for a blank value, the secret of an
// otpauth:// link that parses (its other parameters are not kept), otherwise the value without
// spaces, in upper case.
std::optional<QString> normalizedTOTPSecret(const QString &typed);

// Sets the fields whose options are given (title, username, url, favorite, no-favorite); the rest
// stay. A blank title, or --favorite with --no-favorite, is a usage error, reported on standard error.
[[nodiscard]] std::expected<void, ExitCode> applyFieldOptions(const Invocation &invocation, VaultEntry &entry);

// The one-time-code secret and the notes are private: they never come from the arguments, where
// every user sees them in the process list. --totp reads the secret as the next input line, then
// --notes reads every remaining line as the notes; both go into entry.
inline constexpr qsizetype maximumNotesLength = 1024 * 1024;
[[nodiscard]] std::expected<void, ExitCode> readPrivateFields(const Invocation &invocation, VaultEntry &entry);

// The length of --length, or the generator's default (20); a value outside 1 to
// maximumGeneratedLength is a usage error.
inline constexpr qint64 maximumGeneratedLength = 4096;
[[nodiscard]] std::expected<qint64, ExitCode> generatedLength(const Invocation &invocation);
} // namespace EntryEditing
