#include "VaultEntryListModel.h"

#include "Models/UuidText.h"

#include <QHash>

namespace {
QVariant optionalDateTime(const std::optional<Timestamp> &timestamp)
{
    return timestamp ? QVariant(timestamp->toDateTime()) : QVariant();
}

// Exact equality: a row whose text changed only in its Unicode form still shows different text.
bool sameData(const VaultEntry &a, const VaultEntry &b)
{
    return a.id == b.id && a.title == b.title && a.username == b.username && a.password == b.password && a.url == b.url
        && a.notes == b.notes && a.totpSecret == b.totpSecret && a.isFavorite == b.isFavorite
        && a.createdAt == b.createdAt && a.updatedAt == b.updatedAt && a.deletedAt == b.deletedAt;
}
// The number of separate ranges of rows that applying target removes or inserts.
qsizetype changedRanges(const QList<bool> &keep, QHash<QUuid, int> kept, const QList<VaultEntry> &target)
{
    qsizetype ranges = 0;
    for (qsizetype row = 0; row < keep.size(); ++row) {
        if (!keep[row] && (row == 0 || keep[row - 1]))
            ++ranges;
    }
    bool inserting = false;
    for (const VaultEntry &entry : target) {
        auto found = kept.find(entry.id);
        const bool isNew = found == kept.end() || found.value() == 0;
        if (!isNew)
            --found.value();
        if (isNew && !inserting)
            ++ranges;
        inserting = isNew;
    }
    return ranges;
}
} // namespace

VaultEntryListModel::VaultEntryListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int VaultEntryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant VaultEntryListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const VaultEntry &entry = m_entries[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return entry.title;
    case IdRole:
        return UuidText::canonical(entry.id);
    case UsernameRole:
        return entry.username;
    case PasswordRole:
        return entry.password;
    case UrlRole:
        return entry.url;
    case NotesRole:
        return entry.notes;
    case TotpSecretRole:
        return entry.totpSecret ? QVariant(*entry.totpSecret) : QVariant();
    case IsFavoriteRole:
        return entry.isFavorite;
    case CreatedAtRole:
        return entry.createdAt.toDateTime();
    case UpdatedAtRole:
        return entry.updatedAt.toDateTime();
    case DeletedAtRole:
        return optionalDateTime(entry.deletedAt);
    default:
        return {};
    }
}

QHash<int, QByteArray> VaultEntryListModel::roleNames() const
{
    return {
        {Qt::DisplayRole, "display"},   {IdRole, "id"},
        {TitleRole, "title"},           {UsernameRole, "username"},
        {PasswordRole, "password"},     {UrlRole, "url"},
        {NotesRole, "notes"},           {TotpSecretRole, "totpSecret"},
        {IsFavoriteRole, "isFavorite"}, {CreatedAtRole, "createdAt"},
        {UpdatedAtRole, "updatedAt"},   {DeletedAtRole, "deletedAt"},
    };
}

void VaultEntryListModel::setEntries(const QList<VaultEntry> &target)
{
    // Entries are keyed by identifier, but a payload may hold the same identifier twice, so the
    // bookkeeping counts occurrences instead of assuming uniqueness.
    QHash<QUuid, int> wanted;
    for (const VaultEntry &entry : target)
        ++wanted[entry.id];

    // Which rows stay (up to the wanted count of their identifier).
    QList<bool> keep(m_entries.size(), false);
    for (qsizetype row = 0; row < m_entries.size(); ++row) {
        auto found = wanted.find(m_entries[row].id);
        if (found != wanted.end() && found.value() > 0) {
            --found.value();
            keep[row] = true;
        }
    }
    QHash<QUuid, int> pending; // kept rows not yet placed, by identifier
    for (qsizetype row = 0; row < m_entries.size(); ++row) {
        if (keep[row])
            ++pending[m_entries[row].id];
    }

    // Each range of removed or inserted rows shifts the rows after it and is one update for every
    // view. A change in many places at once (a search narrowing or widening a long list) is
    // cheaper as one reset, and a view shows a new result from its top anyway; an edit stays a
    // change of a row or two, so views keep their place.
    if (changedRanges(keep, pending, target) > maxChangedRanges) {
        beginResetModel();
        m_entries = target;
        endResetModel();
        return;
    }

    // 1. Remove the rows that are not wanted, bottom-up in contiguous ranges.
    for (qsizetype last = m_entries.size() - 1; last >= 0;) {
        if (keep[last]) {
            --last;
            continue;
        }
        qsizetype first = last;
        while (first > 0 && !keep[first - 1])
            --first;
        beginRemoveRows(QModelIndex(), int(first), int(last));
        m_entries.remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }

    // 2. Walk the target order: keep a row already in place, move a kept row up into place, or
    //    insert the rows that are new (consecutive new rows in one block).
    for (qsizetype row = 0; row < target.size();) {
        const VaultEntry &wantedEntry = target[row];
        if (pending.value(wantedEntry.id) == 0) {
            qsizetype end = row + 1;
            while (end < target.size() && pending.value(target[end].id) == 0)
                ++end;
            beginInsertRows(QModelIndex(), int(row), int(end - 1));
            m_entries.insert(row, end - row, VaultEntry());
            for (qsizetype i = row; i < end; ++i)
                m_entries[i] = target[i];
            endInsertRows();
            row = end;
            continue;
        }
        --pending[wantedEntry.id];
        if (m_entries[row].id != wantedEntry.id) {
            qsizetype from = row + 1;
            while (m_entries[from].id != wantedEntry.id)
                ++from;
            beginMoveRows(QModelIndex(), int(from), int(from), QModelIndex(), int(row));
            m_entries.move(from, row);
            endMoveRows();
        }
        if (!sameData(m_entries[row], wantedEntry)) {
            m_entries[row] = wantedEntry;
            const QModelIndex changed = index(int(row));
            emit dataChanged(changed, changed);
        }
        ++row;
    }
    Q_ASSERT(m_entries.size() == target.size());
    // An emptied model (a locked vault) keeps no storage of the entries it showed.
    if (m_entries.isEmpty())
        m_entries.squeeze();
}

bool VaultEntryListModel::replaceEntry(qsizetype row, const VaultEntry &entry)
{
    if (row < 0 || row >= m_entries.size() || m_entries[row].id != entry.id)
        return false;
    if (sameData(m_entries[row], entry))
        return true;
    m_entries[row] = entry;
    const QModelIndex changed = index(int(row));
    emit dataChanged(changed, changed);
    return true;
}
