#pragma once

#include "ExitCode.h"
#include "Invocation.h"

// One function per command. Each writes its result to standard output, its messages to standard
// error, and returns the exit status.
namespace Commands {
ExitCode init(const Invocation &invocation);
ExitCode list(const Invocation &invocation);
ExitCode show(const Invocation &invocation);
ExitCode add(const Invocation &invocation);
ExitCode edit(const Invocation &invocation);
ExitCode remove(const Invocation &invocation);
ExitCode totp(const Invocation &invocation);
ExitCode generate(const Invocation &invocation);
ExitCode strength(const Invocation &invocation);
ExitCode passwd(const Invocation &invocation);
ExitCode link(const Invocation &invocation);
ExitCode sync(const Invocation &invocation);
ExitCode syncConfig(const Invocation &invocation);
ExitCode exportEntries(const Invocation &invocation);
ExitCode versions(const Invocation &invocation);
ExitCode restoreVersion(const Invocation &invocation);
// InterchangeCommands.cpp
ExitCode importEntries(const Invocation &invocation);
ExitCode exportToFile(const Invocation &invocation);
} // namespace Commands
