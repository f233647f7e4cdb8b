#pragma once

#include "VaultEntryListModel.h"

#include <QtQml/qqmlregistration.h>

// The rows of the vault home screen's list: every field of an entry, plus what EntryRowView shows
// for it (the avatar's colour and letter, the one-time-code marker) and the favourite item of the
// row's context menu.
class EntryRowModel : public VaultEntryListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("rows come from the vault home screen")

public:
    enum RowRole {
        AvatarColorRole = Qt::UserRole + 100, // QColor from the title
        AvatarInitialRole, // the title's first character in upper case
        HasTotpRole, // a TOTP secret is present and not empty
        FavoriteActionRole, // "收藏" or "取消收藏"
        FavoriteIconRole, // "star.fill" when a favourite, else empty
        SpokenNameRole, // what assistive tools call the row: "<title>，<user name>"
        SpokenDetailRole, // "已收藏" for a favourite, else empty
    };
    Q_ENUM(RowRole)

    explicit EntryRowModel(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row of the entry with that identifier, or -1.
    int rowOf(const QUuid &id) const;
};
