#pragma once

#include <QByteArrayView>
#include <QString>

// Where the tool writes. Results go to standard output; messages, prompts and warnings to standard
// error, so that a script can take the output as it is. Both are written as UTF-8 whatever the locale.
namespace Console {
void out(QStringView text);
void outBytes(QByteArrayView bytes);
// The same for text that holds a secret: it goes straight to the descriptor, past the standard
// library's buffer, which would keep it after the write; the text and its encoding are wiped after.
void outSecret(QString &text);
void outSecretBytes(QByteArray &bytes);
// One message line (a line break is added).
void error(QStringView text);
// A prompt without a line break, shown only where someone can answer it.
void prompt(QStringView text);
bool inputIsTerminal();
bool errorIsTerminal();
// Flushes standard output; false when something written to it was lost (a full disk, a closed pipe).
[[nodiscard]] bool finishOutput();
} // namespace Console
