#include "EntryQuery.h"

#include <QHash>

EntryQuery::EntryQuery(const QLocale &locale)
    : m_locale(locale)
{
}

void EntryQuery::setEntries(const QList<VaultEntry> &entries)
{
    // An edit changes one entry of many: the folds of entries whose searchable text is unchanged
    // are taken over instead of computed again.
    QHash<QUuid, qsizetype> previous;
    previous.reserve(m_entries.size());
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        previous.insert(m_entries[i].id, i);

    std::vector<Keys> keys;
    keys.reserve(std::size_t(entries.size()));
    for (const VaultEntry &entry : entries) {
        const auto found = previous.constFind(entry.id);
        if (found != previous.constEnd()) {
            const VaultEntry &old = m_entries[found.value()];
            if (old.title == entry.title && old.username == entry.username && old.url == entry.url) {
                keys.push_back(m_keys[std::size_t(found.value())]);
                continue;
            }
        }
        keys.push_back({fold(entry.title), fold(entry.username), fold(entry.url)});
    }
    m_entries = entries;
    m_keys = std::move(keys);
}

QList<VaultEntry> EntryQuery::filtered(EntryFilter filter, const QString &searchText) const
{
    const bool searching = !searchText.isEmpty();
    const QString needle = searching ? fold(searchText) : QString();
    QList<VaultEntry> result;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const VaultEntry &entry = m_entries[i];
        if (!EntryFilters::keeps(filter, entry))
            continue;
        if (searching) {
            const Keys &keys = m_keys[std::size_t(i)];
            if (!keys.title.contains(needle) && !keys.username.contains(needle) && !keys.url.contains(needle))
                continue;
        }
        result.append(entry);
    }
    return result;
}

QString EntryQuery::fold(QStringView text) const
{
    if (text.isEmpty())
        return {};
    // Lower-casing can leave a decomposed sequence behind (the dotted capital I becomes i plus a
    // combining dot outside Turkish), so the result is composed again.
    return m_locale.toLower(text.toString().normalized(QString::NormalizationForm_C))
        .toCaseFolded()
        .normalized(QString::NormalizationForm_C);
}
