/*
 * Starts the command-line tool as a child process, feeds it the whole input, and gathers its
 * output and exit code into a Result. A process that does not start, crashes or runs out of time
 * leaves the exit code at -1, which no check for a normal exit code accepts.
 */
#include "CliFixture.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

namespace CliFixture {
namespace {

// Created on first use and removed when the test program ends. Runs without a home of their own
// share it, so what one leaves there the next can see.
QString sharedHome()
{
    static QTemporaryDir home;
    return home.path();
}

} // namespace

QByteArray Result::describe() const
{
    return "exit code " + QByteArray::number(exitCode) + ", stderr: " + err;
}

Result run(const QStringList &arguments, const QByteArray &input, const QString &home,
           const QStringList &environmentSettings)
{
    const QString homePath = home.isEmpty() ? sharedHome() : home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), homePath);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QDir(homePath).filePath(QStringLiteral(".local/share")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(homePath).filePath(QStringLiteral(".config")));
    // Splits at the first equals sign: A=b=c sets A to b=c. These come last, so they can override
    // even HOME.
    for (const QString &setting : environmentSettings)
        environment.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));

    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELLUMOR_CLI_PATH), arguments);
    Result result;
    if (!process.waitForStarted(30'000))
        return result;
    process.write(input);
    // Ends the tool's standard input; without it, a command that reads to the end of its input
    // would wait until the timeout.
    process.closeWriteChannel();
    // Generous: each unlock derives a key per vault, and the sanitizer build is slow.
    if (!process.waitForFinished(180'000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    // After a crash the exit code has no meaning, so -1 stays, but the output is kept for the
    // message.
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

Result runIn(const QString &folder, const QStringList &arguments, const QByteArray &input,
             const QStringList &environment)
{
    return run(QStringList {QStringLiteral("--vault-dir"), folder} + arguments, input, {}, environment);
}

QByteArray lines(const QStringList &values)
{
    QByteArray input;
    for (const QString &value : values)
        input += value.toUtf8() + '\n';
    return input;
}

} // namespace CliFixture
