/*
 * Finds entries that pass a filter and contain the search text in title, user name or URL,
 * ignoring case. setEntries() folds these fields once into m_keys, and filtered() then folds only
 * the search text. Entry and key share an index, so both lists must be replaced together.
 */
#include "EntrySearch.h"

EntrySearch::EntrySearch(const QLocale &locale)
    : m_locale(locale)
{
}

void EntrySearch::setEntries(const QList<VaultEntry> &entries)
{
    m_entries = entries;
    m_keys.clear();
    m_keys.reserve(std::size_t(entries.size()));
    for (const VaultEntry &entry : entries)
        m_keys.push_back({fold(entry.title), fold(entry.username), fold(entry.url)});
}

QList<VaultEntry> EntrySearch::filtered(EntryFilter filter, const QString &searchText) const
{
    // Empty text means no search. A single space does count as one and matches fields containing a
    // space.
    const bool searching = !searchText.isEmpty();
    const QString needle = searching ? fold(searchText) : QString();
    QList<VaultEntry> result;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const VaultEntry &entry = m_entries[i];
        if (!EntryFilters::keeps(filter, entry))
            continue;
        if (searching) {
            const Keys &keys = m_keys[std::size_t(i)];
            // The search text is matched as one piece: "my mail" does not find "mail my".
            if (!keys.title.contains(needle) && !keys.username.contains(needle) && !keys.url.contains(needle))
                continue;
        }
        result.append(entry);
    }
    return result;
}

QString EntrySearch::fold(QStringView text) const
{
    // Both sides of a comparison go through this function, so an accented letter matches whether
    // it was typed as one character or as letter plus accent.
    if (text.isEmpty())
        return {};
    // Lower-casing can leave a decomposed sequence behind (the dotted capital I becomes i plus a
    // combining dot outside Turkish), so the result is composed again.
    return m_locale.toLower(text.toString().normalized(QString::NormalizationForm_C))
        .toCaseFolded()
        .normalized(QString::NormalizationForm_C);
}
