#include "CommandLine.h"
#include "Console.h"
#include "SyncCompanion.h"
#include "WorkerThreads.h"

#include <QCoreApplication>
#include <QLocale>

#include <optional>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {
// A core dump would hold whatever vault key, password or plaintext were in memory.
void disableCoreDumps()
{
#ifdef NDEBUG
    ::prctl(PR_SET_DUMPABLE, 0);
    const rlimit none {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
#endif
}

// In the C locale Qt's collation keys compare case-sensitively, which would list "Banana" before
// "apple". Users of that locale (servers, scripts) get the locale-neutral order instead.
void useNeutralCollationForTheCLocale()
{
    if (QLocale().language() == QLocale::C)
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}
} // namespace

int main(int argc, char *argv[])
{
    disableCoreDumps();
    SyncCompanion::rememberArguments(argv);
    // The same names as the application, so that settings and the secret store are shared.
    QCoreApplication::setOrganizationName(QStringLiteral("Vellumor"));
    QCoreApplication::setApplicationName(QStringLiteral("Vellumor"));

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const auto invocation = CommandLine::parse(arguments);
    if (!invocation) {
        Console::error(invocation.error());
        return exitStatus(ExitCode::usage);
    }

    ExitCode code = ExitCode::done;
    switch (invocation->kind) {
    case Invocation::Kind::help:
        Console::out(invocation->command ? CommandLine::commandHelp(*invocation->command) : CommandLine::generalHelp());
        break;
    case Invocation::Kind::version:
        Console::out(QStringLiteral("vellumor-cli 1.0.0\n"));
        break;
    case Invocation::Kind::run: {
        // Only commands that wait for background work pay for an application object.
        std::optional<QCoreApplication> application;
        if (invocation->command->needs != CommandDefinition::Needs::nothing) {
            application.emplace(argc, argv);
            useNeutralCollationForTheCLocale();
        }
        code = invocation->command->run(*invocation);
        if (application) {
            // Destroying the application stops the thread pool; then its threads must be gone for good.
            application.reset();
            WorkerThreads::waitUntilGone();
        }
        break;
    }
    }
    if (!Console::finishOutput()) {
        Console::error(QStringLiteral("无法写入标准输出"));
        if (code == ExitCode::done)
            code = ExitCode::failure;
    }
    return exitStatus(code);
}
