#include "SecretInput.h"

#include "Console.h"
#include "Crypto/SecureBytes.h"

#include <QStringDecoder>

#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using WipedBytes = std::vector<char, WipingAllocator<char>>;

// Reads byte by byte so that nothing past the line is taken from the descriptor: the next secret
// (or whatever the caller reads next) is still there. The buffers are wiped as they are released.
std::expected<SecretText, InputError> readLine(int descriptor)
{
    WipedBytes bytes;
    bytes.reserve(128);
    bool sawAnything = false;
    for (;;) {
        char byte = 0;
        const ssize_t count = ::read(descriptor, &byte, 1);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(InputError::readFailed);
        }
        if (count == 0) {
            if (!sawAnything)
                return std::unexpected(InputError::endOfInput);
            break; // a last line without a line break
        }
        sawAnything = true;
        if (byte == '\n')
            break;
        if (qsizetype(bytes.size()) >= SecretInput::maximumLineBytes) {
            wipeMemory(&byte, 1);
            return std::unexpected(InputError::tooLong);
        }
        bytes.push_back(byte);
        wipeMemory(&byte, 1);
    }
    // A line break written as CR LF is still only a line break.
    if (!bytes.empty() && bytes.back() == '\r')
        bytes.pop_back();

    // A byte order mark at the start is part of what was typed, not a marker to drop.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (decoder.hasError()) {
        wipeText(text);
        return std::unexpected(InputError::notUtf8);
    }
    return SecretText(std::move(text));
}

// The terminal's settings while echo is off, so that an interrupt does not leave the user's
// terminal silent.
termios savedTerminal {};
volatile std::sig_atomic_t echoIsOff = 0;
constexpr int restoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restoreTerminalAndDie(int signalNumber)
{
    if (echoIsOff)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

class EchoOff
{
public:
    EchoOff()
    {
        if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
            return;
        struct sigaction action
        {
        };
        action.sa_handler = restoreTerminalAndDie;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(restoringSignals); ++i)
            ::sigaction(restoringSignals[i], &action, &m_previous[i]);
        termios silent = savedTerminal;
        silent.c_lflag &= ~tcflag_t(ECHO);
        silent.c_lflag |= ECHONL; // the Return still moves to the next line
        echoIsOff = 1;
        m_active = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) == 0;
        if (!m_active)
            restoreHandlers();
    }
    ~EchoOff()
    {
        if (!m_active)
            return;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        restoreHandlers();
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    void restoreHandlers()
    {
        echoIsOff = 0;
        for (std::size_t i = 0; i < std::size(restoringSignals); ++i)
            ::sigaction(restoringSignals[i], &m_previous[i], nullptr);
    }

    bool m_active = false;
    struct sigaction m_previous[std::size(restoringSignals)] {};
};

} // namespace

namespace SecretInput {

bool fromTerminal()
{
    return Console::inputIsTerminal();
}

std::expected<SecretText, InputError> read(QStringView prompt)
{
    if (!fromTerminal())
        return readLine(STDIN_FILENO);
    // Echo goes off before the prompt appears: what is typed after the prompt is never shown.
    const EchoOff echoOff;
    Console::prompt(prompt);
    return readLine(STDIN_FILENO);
}

QString describe(InputError error, QStringView what)
{
    switch (error) {
    case InputError::endOfInput:
        return QStringLiteral("缺少输入：%1（每项一行，从标准输入读取）").arg(what);
    case InputError::notUtf8:
        return QStringLiteral("%1不是有效的 UTF-8 文本").arg(what);
    case InputError::tooLong:
        return QStringLiteral("%1过长").arg(what);
    case InputError::readFailed:
        break;
    }
    return QStringLiteral("无法读取%1").arg(what);
}

} // namespace SecretInput
