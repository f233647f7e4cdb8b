/*
 * Builds the display list in three passes: keep the entries that are not deleted, sort small
 * key-and-index pairs, then copy the entries out in that order. The input list stays untouched.
 */
#include "EntryDisplayOrder.h"

#include <QCollator>
#include <QCollatorSortKey>

#include <algorithm>
#include <vector>

namespace EntryDisplayOrder {

QList<VaultEntry> visibleSorted(const QList<VaultEntry> &entries, const QLocale &locale)
{
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);

    // One sort key per title instead of a collation per comparison.
    struct Keyed
    {
        QCollatorSortKey key;
        // Position in the input list; sorting moves only these pairs, and the last loop follows
        // the index back to the full entry.
        qsizetype index;
    };
    std::vector<Keyed> visible;
    visible.reserve(std::size_t(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (!entries[i].isDeleted())
            visible.push_back({collator.sortKey(entries[i].title), i});
    }
    std::stable_sort(visible.begin(), visible.end(),
                     [](const Keyed &a, const Keyed &b) { return a.key.compare(b.key) < 0; });

    QList<VaultEntry> sorted;
    sorted.reserve(qsizetype(visible.size()));
    for (const Keyed &item : visible)
        sorted.append(entries[item.index]);
    return sorted;
}

} // namespace EntryDisplayOrder
