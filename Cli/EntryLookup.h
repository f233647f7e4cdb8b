#pragma once

#include "ExitCode.h"
#include "Models/VaultEntry.h"

#include <QList>
#include <QString>

#include <expected>

// How ENTRY on the command line names an entry of the open vault.
namespace EntryLookup {
// An entry's id (either case), or a title that names exactly one entry (canonically equivalent
// text; case counts). No entry, or several with that title, is reported on standard error
// (the candidates' ids with it) and gives entryNotFound.
[[nodiscard]] std::expected<VaultEntry, ExitCode> find(const QList<VaultEntry> &entries, const QString &key);
} // namespace EntryLookup
