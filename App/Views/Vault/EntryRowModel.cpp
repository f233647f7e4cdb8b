/*
 * Adds display-ready values for a list row on top of the roles its base model serves. data()
 * passes lower role numbers to the base and computes the rest from the stored entry on each call,
 * so nothing here is cached.
 */
#include "Views/Vault/EntryRowModel.h"

#include "Views/Vault/EntryAvatar.h"

EntryRowModel::EntryRowModel(QObject *parent)
    : VaultEntryListModel(parent)
{
}

QVariant EntryRowModel::data(const QModelIndex &index, int role) const
{
    // Base roles must keep numbers below AvatarColorRole, or they would end in the switch below.
    if (role < AvatarColorRole)
        return VaultEntryListModel::data(index, role);
    // Guards the indexing that follows: a row out of range or an index with a parent gives an
    // empty value.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const VaultEntry &entry = entries()[index.row()];
    switch (role) {
    case AvatarColorRole:
        return EntryAvatar::color(entry.title);
    case AvatarInitialRole:
        return EntryAvatar::initial(entry.title);
    case HasTotpRole:
        return entry.totpSecret.has_value() && !entry.totpSecret->isEmpty();
    case FavoriteActionRole:
        return entry.isFavorite ? QStringLiteral("取消收藏") : QStringLiteral("收藏");
    case FavoriteIconRole:
        return entry.isFavorite ? QStringLiteral("star.fill") : QString();
    case SpokenNameRole:
        // "GitHub" with user name "ann" gives "GitHub，ann"; without a user name the separator is
        // dropped too.
        return entry.username.isEmpty() ? entry.title : entry.title + QStringLiteral("，") + entry.username;
    case SpokenDetailRole:
        return entry.isFavorite ? QStringLiteral("已收藏") : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> EntryRowModel::roleNames() const
{
    // Starts from the base's names, since this override replaces them for QML.
    QHash<int, QByteArray> names = VaultEntryListModel::roleNames();
    names.insert(AvatarColorRole, "avatarColor");
    names.insert(AvatarInitialRole, "avatarInitial");
    names.insert(HasTotpRole, "hasTotp");
    names.insert(FavoriteActionRole, "favoriteAction");
    names.insert(FavoriteIconRole, "favoriteIcon");
    names.insert(SpokenNameRole, "spokenName");
    names.insert(SpokenDetailRole, "spokenDetail");
    return names;
}

int EntryRowModel::rowOf(const QUuid &id) const
{
    const QList<VaultEntry> &rows = entries();
    for (qsizetype row = 0; row < rows.size(); ++row) {
        if (rows[row].id == id)
            return int(row);
    }
    return -1;
}
