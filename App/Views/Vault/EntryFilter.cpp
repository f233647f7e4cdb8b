/*
 * Decides which entries a filter lets through and supplies the text and symbol for each filter.
 * The switches have no default, which lets a compiler warn about an enumerator left out; a value
 * outside the enum yields empty text or drops the entry.
 */
#include "EntryFilter.h"

namespace EntryFilters {

const QList<EntryFilter> &allCases()
{
    // Built on the first call and kept, so the returned reference stays valid. A new filter must
    // be added here by hand.
    static const QList<EntryFilter> cases {EntryFilter::all, EntryFilter::favorites, EntryFilter::totp};
    return cases;
}

QString label(EntryFilter filter)
{
    switch (filter) {
    case EntryFilter::all:
        return QStringLiteral("全部");
    case EntryFilter::favorites:
        return QStringLiteral("收藏");
    case EntryFilter::totp:
        return QStringLiteral("两步验证");
    }
    return {};
}

QString icon(EntryFilter filter)
{
    switch (filter) {
    case EntryFilter::all:
        return QStringLiteral("tray.full");
    case EntryFilter::favorites:
        return QStringLiteral("star.fill");
    case EntryFilter::totp:
        return QStringLiteral("timer");
    }
    return {};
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

} // namespace EntryFilters
