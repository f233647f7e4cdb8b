/*
 * Maps each entry filter to its menu wording and its symbol name.
 */
#include "Views/Vault/EntryFilterMenu.h"

namespace EntryFilterMenu {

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
    // Reached only by a value outside the three enumerators; having no default case lets compilers
    // warn about an unhandled new filter.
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

} // namespace EntryFilterMenu
