#pragma once

#include "Models/VaultEntry.h"

#include <QList>
#include <QLocale>

// The order in which an open vault's entries are shown.
namespace EntryDisplayOrder {
// Drops tombstones and sorts the rest by title, locale-aware and case-insensitive (accents still
// count). Stable: entries whose titles compare equal keep their order from the payload.
QList<VaultEntry> visibleSorted(const QList<VaultEntry> &entries, const QLocale &locale = QLocale());
} // namespace EntryDisplayOrder
