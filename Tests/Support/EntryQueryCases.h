#pragma once

#include "Models/VaultEntry.h"
#include "Query/EntryFilter.h"

#include <QList>
#include <QString>
#include <QStringList>

// One table of list filters and searches, run through the query in the library and through the
// command-line tool, so that both find the same entries for the same typed text.
namespace EntryQueryCases {

struct Case
{
    const char *name;
    EntryFilter filter;
    QString search;
    QStringList titles; // in the order of entries()
};

// Titles stored composed and decomposed, in Greek and Chinese, with the searched words also in
// notes, passwords and TOTP secrets where they must not be found.
QList<VaultEntry> entries();
QList<Case> cases();

} // namespace EntryQueryCases
