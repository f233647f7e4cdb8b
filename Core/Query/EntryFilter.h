#pragma once

#include "Models/VaultEntry.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// The filters of the entry list, in menu order.
enum class EntryFilter { all, favorites, totp };

namespace EntryFilters {
// Every filter, in menu order.
const QList<EntryFilter> &allCases();
// Whether the filter keeps the entry: every entry, favourites, or entries with a non-empty TOTP secret.
bool keeps(EntryFilter filter, const VaultEntry &entry);
// The filter's name on a command line ("all", "favorites", "totp"), and back; nullopt for any other text.
QString name(EntryFilter filter);
std::optional<EntryFilter> named(QStringView name);
} // namespace EntryFilters
