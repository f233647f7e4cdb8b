// vellumor-cli's side of the sync commands: vellumor-cli-sync runs them.
#include "Commands.h"
#include "SyncCompanion.h"

namespace Commands {

ExitCode sync(const Invocation &)
{
    return SyncCompanion::handOver();
}

ExitCode syncConfig(const Invocation &)
{
    return SyncCompanion::handOver();
}

} // namespace Commands
