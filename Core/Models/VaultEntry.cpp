#include "Models/VaultEntry.h"

#include <QHash>
#include <limits>

namespace {
QString composed(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

bool equivalentText(const QString &a, const QString &b)
{
    return a == b || composed(a) == composed(b);
}

// Lexicographic order of Unicode scalar values (for composed text this is the order the merge
// promises; UTF-16 code-unit order differs from it above the basic multilingual plane).
int compareByScalars(const QString &a, const QString &b)
{
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    const qsizetype common = std::min(left.size(), right.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    }
    return left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1);
}
} // namespace

std::optional<VaultEntry> VaultEntry::purgingExpiredTombstones(Timestamp now) const
{
    if (deletedAt && now.secondsSinceEpoch - deletedAt->secondsSinceEpoch > tombstoneLifetimeSeconds)
        return std::nullopt;
    return *this;
}

Timestamp VaultEntry::effectiveTime() const
{
    if (deletedAt && *deletedAt > updatedAt)
        return *deletedAt;
    return updatedAt;
}

QString VaultEntry::contentKey(const VaultEntry &entry)
{
    const QChar separator(u'\u001F');
    QString key;
    key.reserve(entry.title.size() + entry.username.size() + entry.password.size() + entry.url.size()
                + entry.notes.size() + (entry.totpSecret ? entry.totpSecret->size() : 0) + 8);
    key += entry.title;
    key += separator;
    key += entry.username;
    key += separator;
    key += entry.password;
    key += separator;
    key += entry.url;
    key += separator;
    key += entry.notes;
    key += separator;
    if (entry.totpSecret)
        key += *entry.totpSecret;
    key += separator;
    key += entry.isFavorite ? u'1' : u'0';
    return key;
}

QList<VaultEntry> VaultEntry::merge(const QList<VaultEntry> &local, const QList<VaultEntry> &remote)
{
    // Keys in first-seen order keep the result deterministic for callers that do not sort.
    QHash<QUuid, qsizetype> indexByID;
    indexByID.reserve(local.size() + remote.size());
    QList<VaultEntry> result;
    result.reserve(local.size() + remote.size());

    for (const VaultEntry &entry : local) {
        const auto found = indexByID.constFind(entry.id);
        if (found == indexByID.cend()) {
            indexByID.insert(entry.id, result.size());
            result.append(entry);
        } else {
            result[*found] = entry;
        }
    }

    for (const VaultEntry &incoming : remote) {
        const auto found = indexByID.constFind(incoming.id);
        if (found == indexByID.cend()) {
            indexByID.insert(incoming.id, result.size());
            result.append(incoming);
            continue;
        }
        VaultEntry &current = result[*found];
        const Timestamp incomingTime = incoming.effectiveTime();
        const Timestamp currentTime = current.effectiveTime();
        if (incomingTime > currentTime) {
            current = incoming;
        } else if (incomingTime == currentTime) {
            const QString incomingKey = composed(contentKey(incoming));
            const QString currentKey = composed(contentKey(current));
            if (compareByScalars(incomingKey, currentKey) > 0)
                current = incoming;
        }
    }
    return result;
}

bool operator==(const VaultEntry &a, const VaultEntry &b)
{
    return a.id == b.id && equivalentText(a.title, b.title) && equivalentText(a.username, b.username)
        && equivalentText(a.password, b.password) && equivalentText(a.url, b.url) && equivalentText(a.notes, b.notes)
        && a.totpSecret.has_value() == b.totpSecret.has_value()
        && (!a.totpSecret || equivalentText(*a.totpSecret, *b.totpSecret)) && a.isFavorite == b.isFavorite
        && a.createdAt == b.createdAt && a.updatedAt == b.updatedAt && a.deletedAt == b.deletedAt;
}
