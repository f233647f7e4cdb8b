#pragma once

#include "Models/VaultEntry.h"

#include <QList>
#include <QString>

// The list filters of the vault home screen, in menu order.
enum class EntryFilter { all, favorites, totp };

namespace EntryFilters {
// Every filter, in menu order.
const QList<EntryFilter> &allCases();
// The label shown in the menu and the section header ("全部", "收藏", "两步验证").
QString label(EntryFilter filter);
// The symbol name of the menu item.
QString icon(EntryFilter filter);
// Whether the filter keeps the entry: every entry, favourites, or entries with a non-empty TOTP secret.
bool keeps(EntryFilter filter, const VaultEntry &entry);
} // namespace EntryFilters
