#include "Models/VaultEntry.h"

#include "Crypto/SecretText.h"

#include <QHash>

#include <compare>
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

// Nothing counts as later than an absent time.
std::strong_ordering compareOptional(const std::optional<Timestamp> &a, const std::optional<Timestamp> &b)
{
    if (a.has_value() != b.has_value())
        return a.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (!a)
        return std::strong_ordering::equal;
    // Stored times are finite, so a partial order of doubles is total here.
    return *a < *b ? std::strong_ordering::less
                   : (*b < *a ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::strong_ordering compareTimes(Timestamp a, Timestamp b)
{
    return compareOptional(a, b);
}

// True when `incoming` replaces `current` in a merge. Every device must pick the same copy whichever side it
// holds, so after the effective time and the content key the remaining fields decide too: otherwise two copies
// that tie on both (an edit and a deletion within the same second, say) each stay where they are, and two
// devices that take whatever the merge keeps would push their own copy to each other for ever.
bool winsMergeTie(const VaultEntry &incoming, const VaultEntry &current)
{
    if (const auto order = compareTimes(incoming.effectiveTime(), current.effectiveTime()); order != 0)
        return order > 0;
    const QString incomingKey = VaultEntry::contentKey(incoming);
    const QString currentKey = VaultEntry::contentKey(current);
    if (const int order = compareByScalars(composed(incomingKey), composed(currentKey)); order != 0)
        return order > 0;
    // The same content at the same time: a deletion stamped then outlasts the edit it deleted.
    if (incoming.isDeleted() != current.isDeleted())
        return incoming.isDeleted();
    if (const auto order = compareTimes(incoming.updatedAt, current.updatedAt); order != 0)
        return order > 0;
    if (const auto order = compareOptional(incoming.deletedAt, current.deletedAt); order != 0)
        return order > 0;
    if (const auto order = compareTimes(incoming.createdAt, current.createdAt); order != 0)
        return order < 0; // the earlier creation is the entry's first appearance
    // Canonically equal texts in different forms, or an empty one-time secret against none.
    if (const int order = compareByScalars(incomingKey, currentKey); order != 0)
        return order > 0;
    return incoming.totpSecret.has_value() && !current.totpSecret.has_value();
}
} // namespace

namespace {
// Every text field; a field added to the entry belongs here too.
template<typename Entry, typename Visit> void forEachText(Entry &entry, Visit visit)
{
    visit(entry.title);
    visit(entry.username);
    visit(entry.password);
    visit(entry.url);
    visit(entry.notes);
    if (entry.totpSecret)
        visit(*entry.totpSecret);
}

void releaseTexts(VaultEntry &entry)
{
    forEachText(entry, [](QString &text) { wipeIfSoleOwner(text); });
}
} // namespace

VaultEntry &VaultEntry::operator=(const VaultEntry &other)
{
    if (this != &other) {
        VaultEntry copy(other);
        *this = std::move(copy);
    }
    return *this;
}

VaultEntry &VaultEntry::operator=(VaultEntry &&other) noexcept
{
    if (this == &other)
        return *this;
    releaseTexts(*this);
    id = other.id;
    title = std::move(other.title);
    username = std::move(other.username);
    password = std::move(other.password);
    url = std::move(other.url);
    notes = std::move(other.notes);
    totpSecret = std::move(other.totpSecret);
    isFavorite = other.isFavorite;
    createdAt = other.createdAt;
    updatedAt = other.updatedAt;
    deletedAt = other.deletedAt;
    return *this;
}

VaultEntry::~VaultEntry()
{
    releaseTexts(*this);
}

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
        if (winsMergeTie(incoming, current))
            current = incoming;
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
