/*
 * Ordinary output goes through stdio's buffer, while secrets are written directly and their
 * strings wiped, so that buffer never holds a copy. Failed writes to standard output aren't
 * reported call by call: they collect in the stream's error flag and in directWriteFailed, and
 * finishOutput() combines both, so it belongs after the last output.
 */
#include "Console.h"

#include "Crypto/SecretText.h"

#include <cerrno>

#include <cstdio>
#include <unistd.h>

namespace Console {

namespace {
// A direct write that failed, for finishOutput.
bool directWriteFailed = false;
} // namespace

void out(QStringView text)
{
    outBytes(text.toUtf8());
}

void outBytes(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    std::fwrite(bytes.data(), 1, std::size_t(bytes.size()), stdout);
}

void outSecretBytes(QByteArray &bytes)
{
    // What went through the buffer before must come first.
    directWriteFailed = std::fflush(stdout) != 0 || directWriteFailed;
    const char *next = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0 && !directWriteFailed) {
        const ssize_t written = ::write(STDOUT_FILENO, next, std::size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure too, or the loop could spin without progress.
        if (written <= 0) {
            directWriteFailed = true;
            break;
        }
        next += written;
        left -= written;
    }
    wipeText(bytes);
}

void outSecret(QString &text)
{
    QByteArray bytes = text.toUtf8();
    wipeText(text);
    outSecretBytes(bytes);
}

void error(QStringView text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void prompt(QStringView text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

bool inputIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

bool errorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

bool finishOutput()
{
    // Flushing comes first, because buffered text may meet a full disk only now.
    const bool flushed = std::fflush(stdout) == 0;
    return flushed && std::ferror(stdout) == 0 && !directWriteFailed;
}

} // namespace Console
