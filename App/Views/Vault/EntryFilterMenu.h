#pragma once

#include "Query/EntryFilter.h"

#include <QString>

// What the vault home screen's filter menu shows for each filter.
namespace EntryFilterMenu {
// The label shown in the menu and the section header ("全部", "收藏", "两步验证").
QString label(EntryFilter filter);
// The symbol name of the menu item.
QString icon(EntryFilter filter);
} // namespace EntryFilterMenu
