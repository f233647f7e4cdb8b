/*
 * Decides which vault entries a list filter keeps, and translates filters to and from their names
 * by searching allCases() through name(), so both directions share one spelling.
 */
#include "EntryFilter.h"

namespace EntryFilters {

const QList<EntryFilter> &allCases()
{
    static const QList<EntryFilter> cases {EntryFilter::all, EntryFilter::favorites, EntryFilter::totp};
    return cases;
}

bool keeps(EntryFilter filter, const VaultEntry &entry)
{
    switch (filter) {
    case EntryFilter::all:
        return true;
    case EntryFilter::favorites:
        return entry.isFavorite;
    case EntryFilter::totp:
        return entry.totpSecret && !entry.totpSecret->isEmpty();
    }
    return false;
}

QString name(EntryFilter filter)
{
    switch (filter) {
    case EntryFilter::all:
        return QStringLiteral("all");
    case EntryFilter::favorites:
        return QStringLiteral("favorites");
    case EntryFilter::totp:
        return QStringLiteral("totp");
    }
    return {};
}

std::optional<EntryFilter> named(QStringView text)
{
    // A filter left out of allCases() could not be found here, even if name() knows it. The match
    // is case-sensitive: "All" gives nullopt.
    for (const EntryFilter filter : allCases()) {
        if (text == name(filter))
            return filter;
    }
    return std::nullopt;
}

} // namespace EntryFilters
