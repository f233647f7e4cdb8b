#pragma once

#include "Models/VaultEntry.h"

#include <QAbstractListModel>
#include <QList>

// The open vault's visible entries as a list model, one role per field. It shows the rows in the
// order it is given (the manager hands it its sorted entries) and applies a new list as row
// removals, moves, insertions and data changes keyed by entry identifier, so that views keep
// their selection and scroll position across an edit. A list that differs in many separate places
// is applied as one reset instead.
class VaultEntryListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1, // canonical upper-case UUID text
        TitleRole,
        UsernameRole,
        PasswordRole,
        UrlRole,
        NotesRole,
        TotpSecretRole, // text, or an invalid QVariant when the entry has none
        IsFavoriteRole,
        CreatedAtRole, // QDateTime in UTC
        UpdatedAtRole,
        DeletedAtRole, // QDateTime, or an invalid QVariant when the entry is not deleted
    };
    Q_ENUM(Role)

    explicit VaultEntryListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Past this many separate ranges of removed or inserted rows, a new list is applied as a reset.
    static constexpr qsizetype maxChangedRanges = 32;

    const QList<VaultEntry> &entries() const { return m_entries; }
    void setEntries(const QList<VaultEntry> &entries);
    // Puts entry in the given row, which holds the same identifier, as one data change: an edit that keeps the
    // row's place needs no walk over the whole list. False (and nothing changes) when the row holds another entry.
    bool replaceEntry(qsizetype row, const VaultEntry &entry);

private:
    QList<VaultEntry> m_entries;
};
