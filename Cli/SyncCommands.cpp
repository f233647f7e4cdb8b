// Sync from the command line. The sync client, its settings and the engine are not part of this
// build yet: both commands parse their options like the finished ones will, then say so and stop.
#include "Commands.h"

#include "Console.h"

namespace {

ExitCode syncUnavailable()
{
    Console::error(QStringLiteral("此版本的 vellumor-cli 尚不支持同步：同步模块还没有加入。"));
    return ExitCode::failure;
}

} // namespace

namespace Commands {

ExitCode sync(const Invocation &invocation)
{
    // A one-off server needs its pin, and a pin means nothing without its server.
    if (invocation.has(QStringLiteral("server")) != invocation.has(QStringLiteral("pin"))) {
        Console::error(QStringLiteral("--server 与 --pin 必须一起使用"));
        return ExitCode::usage;
    }
    return syncUnavailable();
}

ExitCode syncConfig(const Invocation &)
{
    return syncUnavailable();
}

} // namespace Commands
