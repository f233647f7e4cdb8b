// The commands that need no vault. They run without an event loop and derive no key, so that they
// start at once.
#include "Commands.h"

#include "Console.h"
#include "Crypto/SecretText.h"
#include "EntryEditing.h"
#include "Generator/PasswordGenerator.h"
#include "Prompts.h"
#include "StrengthText.h"

namespace Commands {

ExitCode generate(const Invocation &invocation)
{
    const auto length = EntryEditing::generatedLength(invocation);
    if (!length)
        return length.error();
    PasswordGenerator::Options options;
    options.length = *length;
    options.includeUppercase = !invocation.has(QStringLiteral("no-upper"));
    options.includeLowercase = !invocation.has(QStringLiteral("no-lower"));
    options.includeDigits = !invocation.has(QStringLiteral("no-digits"));
    options.includeSymbols = !invocation.has(QStringLiteral("no-symbols"));
    options.excludeAmbiguous = !invocation.has(QStringLiteral("allow-ambiguous"));
    if (!options.includeUppercase && !options.includeLowercase && !options.includeDigits && !options.includeSymbols) {
        Console::error(QStringLiteral("至少要保留一类字符"));
        return ExitCode::usage;
    }
    auto password = PasswordGenerator().generate(options);
    if (!password) {
        Console::error(QStringLiteral("无法生成密码：安全随机数源不可用"));
        return ExitCode::failure;
    }
    // Printing it is the purpose of the command; the copy kept here is wiped all the same.
    SecretText generated(std::move(*password));
    Console::out(generated.text() + u'\n');
    return ExitCode::done;
}

ExitCode strength(const Invocation &)
{
    const auto line = Prompts::readSecret(QStringLiteral("要评估的密码："), QStringLiteral("要评估的密码"));
    if (!line)
        return line.error();
    const int score = PasswordGenerator::strength(line->text());
    Console::out(QStringLiteral("%1 %2\n").arg(score).arg(StrengthText::label(score)));
    return ExitCode::done;
}

} // namespace Commands
