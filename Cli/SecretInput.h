#pragma once

#include "Crypto/SecretText.h"

#include <QStringView>

#include <expected>

enum class InputError {
    endOfInput, // standard input ended before the line was there
    notUtf8, // the line is not valid UTF-8: taking it apart would change the secret
    tooLong,
    readFailed,
};

// Secrets are never taken from the command line (where other users and shell histories see them).
// On a terminal they are typed without echo; from a pipe or a file they are read one line each,
// in the order the command needs them, with nothing but the line break removed.
namespace SecretInput {
inline constexpr qsizetype maximumLineBytes = 64 * 1024;

bool fromTerminal();

// Shows the prompt and reads without echo on a terminal; otherwise reads the next line silently.
[[nodiscard]] std::expected<SecretText, InputError> read(QStringView prompt);

// The message for a failed read; what names the input that was expected ("主密码").
QString describe(InputError error, QStringView what);
} // namespace SecretInput
