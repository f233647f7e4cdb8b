/*
 * Writes a vault payload as JSON text and reads it back in one pass. Writing appends each entry
 * and then the remaining fields, either into a new array or through an EntryTextCache, which
 * copies the text of unchanged entries from the previous result. Reading walks the members in
 * whatever order they come, skips unknown ones and gives nullopt when a required one is missing or
 * malformed; only linked vaults are read leniently. The cached path depends on the cache's
 * entries, offsets and text describing the same earlier write, so they are replaced together at
 * its end.
 */
#include "Models/VaultPayload.h"

#include "Crypto/SecureBytes.h"
#include "Models/JsonReader.h"
#include "Models/JsonValues.h"
#include "Models/UuidText.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace {
// Identifiers and dates are put between quotes directly, as their characters need no escaping;
// free text goes through appendString.
void appendEntry(QByteArray &out, const VaultEntry &entry)
{
    out += "{\"id\":\"";
    UuidText::appendCanonical(out, entry.id);
    out += "\",\"title\":";
    JsonValues::appendString(out, entry.title);
    out += ",\"username\":";
    JsonValues::appendString(out, entry.username);
    out += ",\"password\":";
    JsonValues::appendString(out, entry.password);
    out += ",\"url\":";
    JsonValues::appendString(out, entry.url);
    out += ",\"notes\":";
    JsonValues::appendString(out, entry.notes);
    // An absent secret leaves its key out, while a present but empty one is still written, so the
    // two stay distinct when read back.
    if (entry.totpSecret) {
        out += ",\"totpSecret\":";
        JsonValues::appendString(out, *entry.totpSecret);
    }
    out += entry.isFavorite ? ",\"isFavorite\":true" : ",\"isFavorite\":false";
    out += ",\"createdAt\":\"";
    entry.createdAt.appendIsoString(out);
    out += "\",\"updatedAt\":\"";
    entry.updatedAt.appendIsoString(out);
    out += '"';
    if (entry.deletedAt) {
        out += ",\"deletedAt\":\"";
        entry.deletedAt->appendIsoString(out);
        out += '"';
    }
    out += '}';
}

// The key's Base64 goes straight into the payload text, which the cipher wipes once it has sealed it.
void appendLinkedVault(QByteArray &out, const LinkedVault &link)
{
    out += "{\"vaultID\":\"";
    UuidText::appendCanonical(out, link.vaultID);
    out += "\",\"vaultKey\":\"";
    // Base64 gives 4 characters for every 3 bytes started, and EVP_EncodeBlock adds a terminating
    // zero: a 32-byte key takes 44 + 1. The buffer holds a key of at most 45 bytes.
    unsigned char text[64] = {};
    const int length = EVP_EncodeBlock(text, link.vaultKey.data(), int(link.vaultKey.size()));
    out.append(reinterpret_cast<const char *>(text), length);
    wipeMemory(text, sizeof(text));
    out += "\"}";
}

// One link; an item that is not a well-formed link is passed over rather than making the vault unreadable.
bool readLinkedVault(JsonReader &reader, QList<LinkedVault> &links, QString &key, QString &scratch)
{
    std::optional<QUuid> vaultID;
    QByteArray keyText;
    SecureBytes vaultKey;
    // The return value says whether reading can go on, not whether a link was found, so a skipped
    // item counts as success.
    if (reader.peek() != JsonReader::Type::object)
        return reader.skipValue();
    if (!reader.enterObject())
        return false;
    bool ok = true;
    while (ok && reader.nextMember(key)) {
        // A known key whose value is not a string falls through to skipValue, and the link is
        // later dropped as incomplete.
        if (key == u"vaultID" && reader.peek() == JsonReader::Type::string) {
            ok = reader.readString(scratch);
            vaultID = UuidText::parse(scratch);
        } else if (key == u"vaultKey" && reader.peek() == JsonReader::Type::string) {
            ok = reader.readUtf8String(keyText);
            unsigned char decoded[48] = {};
            // A 32-byte key is 44 characters ending in exactly one '='. EVP_DecodeBlock counts the
            // padding as a zero byte and returns 33, so only the first 32 bytes are taken.
            if (ok && keyText.size() == 44 && keyText.endsWith('=') && !keyText.endsWith("==")
                && EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char *>(keyText.constData()), 44) == 33)
                vaultKey = SecureBytes(QByteArrayView(reinterpret_cast<const char *>(decoded), 32));
            // Both plain copies of the key are wiped whether or not the decoding worked.
            wipeMemory(decoded, sizeof(decoded));
            wipeMemory(keyText.data(), std::size_t(keyText.size()));
        } else {
            ok = reader.skipValue();
        }
    }
    if (!ok || reader.failed())
        return false;
    // A link without a usable identifier or a full key is dropped here, and the read still
    // succeeds.
    if (vaultID && !vaultID->isNull() && vaultKey.size() == 32)
        links.append({*vaultID, std::move(vaultKey)});
    return true;
}

// Leaves out untouched on failure. A string that is not in the exact stored form fails just like a
// value of the wrong type.
bool readDate(JsonReader &reader, QString &scratch, Timestamp &out)
{
    if (!reader.readString(scratch))
        return false;
    const auto date = Timestamp::fromIsoString(scratch);
    if (!date)
        return false;
    out = *date;
    return true;
}

// Reads one entry object; every required key must be present once the object closes.
bool readEntry(JsonReader &reader, VaultEntry &entry, QString &key, QString &scratch)
{
    // One bit per required key, so all is 511. A repeated key sets its bit again and its later
    // value replaces the earlier one; totpSecret and deletedAt have no bit because they may be
    // absent.
    enum Required : unsigned {
        id = 1 << 0,
        title = 1 << 1,
        username = 1 << 2,
        password = 1 << 3,
        url = 1 << 4,
        notes = 1 << 5,
        isFavorite = 1 << 6,
        createdAt = 1 << 7,
        updatedAt = 1 << 8,
        all = (1 << 9) - 1,
    };
    unsigned seen = 0;
    if (!reader.enterObject())
        return false;
    while (reader.nextMember(key)) {
        bool ok = true;
        if (key == u"id") {
            ok = reader.readString(scratch);
            // The text is parsed only after a successful read, as scratch may otherwise still hold
            // an earlier value.
            const auto uuid = ok ? UuidText::parse(scratch) : std::nullopt;
            ok = uuid.has_value();
            if (ok)
                entry.id = *uuid;
            seen |= Required::id;
        } else if (key == u"title") {
            ok = reader.readString(entry.title);
            seen |= Required::title;
        } else if (key == u"username") {
            ok = reader.readString(entry.username);
            seen |= Required::username;
        } else if (key == u"password") {
            ok = reader.readString(entry.password);
            seen |= Required::password;
        } else if (key == u"url") {
            ok = reader.readString(entry.url);
            seen |= Required::url;
        } else if (key == u"notes") {
            ok = reader.readString(entry.notes);
            seen |= Required::notes;
        } else if (key == u"isFavorite") {
            ok = reader.readBool(entry.isFavorite);
            seen |= Required::isFavorite;
        } else if (key == u"createdAt") {
            ok = readDate(reader, scratch, entry.createdAt);
            seen |= Required::createdAt;
        } else if (key == u"updatedAt") {
            ok = readDate(reader, scratch, entry.updatedAt);
            seen |= Required::updatedAt;
        } else if (key == u"totpSecret") {
            // Missing and null both mean absent.
            if (reader.peek() == JsonReader::Type::null) {
                ok = reader.readNull();
                entry.totpSecret.reset();
            } else {
                ok = reader.readString(scratch);
                entry.totpSecret = scratch;
            }
        } else if (key == u"deletedAt") {
            if (reader.peek() == JsonReader::Type::null) {
                ok = reader.readNull();
                entry.deletedAt.reset();
            } else {
                Timestamp date;
                ok = readDate(reader, scratch, date);
                entry.deletedAt = date;
            }
        } else {
            ok = reader.skipValue();
        }
        if (!ok)
            return false;
    }
    // The loop also ends when the reader fails, so reaching this point does not prove that the
    // object closed properly.
    return !reader.failed() && seen == Required::all;
}

std::optional<VaultPayload> readPayload(JsonReader &reader)
{
    VaultPayload payload;
    // Only these four members are required; passwordChangedAt and linkedVaults may be missing.
    bool hasEntries = false, hasRevision = false, hasDevice = false, hasModifiedAt = false;
    QString key;
    QString scratch;
    if (!reader.enterObject())
        return std::nullopt;
    while (reader.nextMember(key)) {
        bool ok = true;
        if (key == u"entries") {
            // A repeated key starts the list again instead of adding to it.
            payload.entries.clear();
            ok = reader.enterArray();
            while (ok && reader.nextElement()) {
                VaultEntry entry;
                // readEntry overwrites key, which is harmless because the branch is already chosen
                // and nextMember sets it again before the next comparison. One bad entry fails the
                // whole payload.
                ok = readEntry(reader, entry, key, scratch);
                if (ok)
                    payload.entries.append(std::move(entry));
            }
            ok = ok && !reader.failed();
            hasEntries = true;
        } else if (key == u"revision") {
            ok = reader.readInteger(payload.revision);
            hasRevision = true;
        } else if (key == u"lastModifiedDevice") {
            ok = reader.readString(payload.lastModifiedDevice);
            hasDevice = true;
        } else if (key == u"lastModifiedAt") {
            ok = readDate(reader, scratch, payload.lastModifiedAt);
            hasModifiedAt = true;
        } else if (key == u"passwordChangedAt") {
            Timestamp date;
            ok = readDate(reader, scratch, date);
            payload.passwordChangedAt = date;
        } else if (key == u"linkedVaults" && reader.peek() == JsonReader::Type::array) {
            // A linkedVaults value that is not an array never gets here; it is skipped like an
            // unknown member.
            payload.linkedVaults.clear();
            ok = reader.enterArray();
            while (ok && reader.nextElement())
                ok = readLinkedVault(reader, payload.linkedVaults, key, scratch);
            ok = ok && !reader.failed();
        } else {
            ok = reader.skipValue();
        }
        if (!ok)
            return std::nullopt;
    }
    if (!reader.finished() || !hasEntries || !hasRevision || !hasDevice || !hasModifiedAt)
        return std::nullopt;
    return payload;
}
} // namespace

namespace VaultEntryJson {

QJsonObject toJsonObject(const VaultEntry &entry)
{
    // Going through the text keeps one writer for both forms, so the object has the same keys and
    // date format as a saved payload.
    QByteArray text;
    appendEntry(text, entry);
    return QJsonDocument::fromJson(text).object();
}

std::optional<VaultEntry> fromJsonObject(const QJsonObject &object)
{
    // The reverse detour through text applies the same required keys and checks as reading a
    // payload.
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    JsonReader reader(text);
    VaultEntry entry;
    QString key;
    QString scratch;
    if (!readEntry(reader, entry, key, scratch) || !reader.finished())
        return std::nullopt;
    return entry;
}

} // namespace VaultEntryJson

namespace {
// The same characters: two texts that share their storage cannot differ, as neither can change while shared.
bool sameStorage(const QString &a, const QString &b)
{
    return a.size() == b.size() && a.constData() == b.constData();
}

// The entry as the cache saw it, told without comparing characters; a text changed in any way has new storage.
bool unchangedSince(const VaultEntry &entry, const VaultEntry &cached)
{
    // Presence is compared first, so both secrets exist by the time they are dereferenced.
    const bool sameSecret = entry.totpSecret.has_value() == cached.totpSecret.has_value()
        && (!entry.totpSecret || sameStorage(*entry.totpSecret, *cached.totpSecret));
    // Equal text in separate storage counts as changed. That only costs writing the entry again;
    // the result is the same.
    return entry.id == cached.id && sameStorage(entry.title, cached.title)
        && sameStorage(entry.username, cached.username) && sameStorage(entry.password, cached.password)
        && sameStorage(entry.url, cached.url) && sameStorage(entry.notes, cached.notes) && sameSecret
        && entry.isFavorite == cached.isFavorite && entry.createdAt == cached.createdAt
        && entry.updatedAt == cached.updatedAt && entry.deletedAt == cached.deletedAt;
}

// Everything after the entries array.
void appendPayloadFields(QByteArray &out, const VaultPayload &payload)
{
    // Begins with the bracket that closes the entries array, which the caller has opened.
    out += "],\"revision\":";
    out += QByteArray::number(payload.revision);
    out += ",\"lastModifiedDevice\":";
    JsonValues::appendString(out, payload.lastModifiedDevice);
    out += ",\"lastModifiedAt\":\"";
    payload.lastModifiedAt.appendIsoString(out);
    if (payload.passwordChangedAt) {
        // The leading quote closes lastModifiedAt. The quote appended after this block closes
        // whichever date came last.
        out += "\",\"passwordChangedAt\":\"";
        payload.passwordChangedAt->appendIsoString(out);
    }
    out += '"';
    // An empty list leaves the key out, and reading then leaves the list empty as well.
    if (!payload.linkedVaults.isEmpty()) {
        out += ",\"linkedVaults\":[";
        for (qsizetype i = 0; i < payload.linkedVaults.size(); ++i) {
            if (i > 0)
                out += ',';
            appendLinkedVault(out, payload.linkedVaults[i]);
        }
        out += ']';
    }
    out += '}';
}

void wipeText(QByteArray &text)
{
    // Wiping must come before truncating, which sets the size to 0 and would leave nothing to
    // wipe.
    wipeMemory(text.data(), std::size_t(text.size()));
    text.truncate(0);
}
} // namespace

// Assignment copies nothing: the target is emptied, and its next write serialises every entry
// afresh. Assigning a cache to itself keeps it.
EntryTextCache &EntryTextCache::operator=(const EntryTextCache &other)
{
    if (this != &other)
        clear();
    return *this;
}

void EntryTextCache::clear()
{
    // With no cached entries left, the next toJson cannot look up the offsets dropped below.
    m_entries.clear();
    // Swapping with empty vectors hands the old storage to the wiping allocator.
    std::vector<char, WipingAllocator<char>>().swap(m_text);
    std::vector<char, WipingAllocator<char>>().swap(m_spare);
    std::vector<char, WipingAllocator<char>>().swap(m_sealBuffer);
    std::vector<std::size_t>().swap(m_starts);
    std::vector<std::size_t>().swap(m_ends);
}

QByteArray VaultPayload::toJson() const
{
    QByteArray out;
    // A rough guess of 300 bytes per entry to avoid repeated growth; longer text still fits, as
    // the array grows.
    out.reserve(128 + entries.size() * 300);
    out += "{\"entries\":[";
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out += ',';
        appendEntry(out, entries[i]);
    }
    appendPayloadFields(out, *this);
    return out;
}

// The returned view points into the cache's own text, so use it before the next call with this
// cache and before clearing or destroying it.
QByteArrayView VaultPayload::toJson(EntryTextCache &cache) const
{
    // Written into the storage of the text before last, which is wiped memory (a reallocation wipes the block it
    // leaves); grown only when too small, and written with memcpy rather than element by element.
    std::vector<char, WipingAllocator<char>> text = std::move(cache.m_spare);
    // Counts the bytes written so far; the vector's size may be larger until it is trimmed at the
    // end.
    std::size_t used = 0;
    const auto append = [&](const char *from, std::size_t length) {
        // An empty run may come from a text that has no storage yet: memcpy must not see its null pointer.
        if (length == 0)
            return;
        // Growth aims at the previous text's size plus 4096, so a small edit needs at most one:
        // after a text of 10000 bytes it goes to 14096.
        if (used + length > text.size())
            text.resize(std::max(used + length, cache.m_text.size() + 4096));
        std::memcpy(text.data() + used, from, length);
        used += length;
    };
    std::vector<std::size_t> starts, ends;
    starts.reserve(std::size_t(entries.size()));
    ends.reserve(std::size_t(entries.size()));
    constexpr QByteArrayView opening = "{\"entries\":[";
    append(opening.data(), std::size_t(opening.size()));

    // Consecutive unchanged entries are copied from the previous text as one run, separating commas included.
    const char *previous = cache.m_text.data();
    // Offsets into the previous text; equal values mean that no run is waiting.
    std::size_t runBegin = 0, runEnd = 0;
    const auto flushRun = [&] {
        append(previous + runBegin, runEnd - runBegin);
        runBegin = runEnd = 0;
    };
    QByteArray fresh;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const std::size_t index = std::size_t(i);
        if (i < cache.m_entries.size() && unchangedSince(entries[i], cache.m_entries[i])) {
            // Includes the comma before the entry. If entry 0 filled bytes 12 to 312, entry 1
            // starts at 313 and from is 312, which equals runEnd, so the run simply extends.
            const std::size_t from = cache.m_starts[index] - (i > 0 ? 1 : 0);
            if (runEnd == runBegin || from != runEnd) {
                flushRun();
                runBegin = from;
            }
            runEnd = cache.m_ends[index];
            // The run is not copied yet, so the new offsets are worked out from where it will
            // land. With used at 12 and a waiting run of 12 to 513, a 200-byte entry ends at 513
            // and starts at 313.
            const std::size_t pendingEnd = used + (runEnd - runBegin);
            starts.push_back(pendingEnd - (cache.m_ends[index] - cache.m_starts[index]));
            ends.push_back(pendingEnd);
            continue;
        }
        // Waiting entries must be written before this one, both to keep the order and to make used
        // the true start of the new text.
        flushRun();
        if (i > 0)
            append(",", 1);
        appendEntry(fresh, entries[i]);
        starts.push_back(used);
        append(fresh.constData(), std::size_t(fresh.size()));
        ends.push_back(used);
        // Wiped after each entry, so the array is empty for the next one and holds no decrypted
        // text in between.
        wipeText(fresh);
    }
    flushRun();

    QByteArray tail;
    // These fields are written anew each time; only entries are cached.
    appendPayloadFields(tail, *this);
    append(tail.constData(), std::size_t(tail.size()));
    wipeText(tail);
    // Cuts off what lies beyond the written bytes, so that the view ends with the closing brace.
    text.resize(used);

    // The copies share storage with the payload's texts. A later edit therefore has to detach into
    // new storage, which is how unchangedSince notices it.
    cache.m_entries = entries;
    // The old text becomes the spare only now, because the runs above were copied out of it.
    cache.m_spare = std::exchange(cache.m_text, std::move(text));
    cache.m_starts = std::move(starts);
    cache.m_ends = std::move(ends);
    return QByteArrayView(cache.m_text.data(), qsizetype(cache.m_text.size()));
}

QList<LinkedVault> VaultPayload::unitedLinks(const QList<LinkedVault> &mine, const QList<LinkedVault> &theirs)
{
    QList<LinkedVault> united = mine;
    for (const LinkedVault &link : theirs) {
        // On the same vaultID the link in mine stays, even if the keys differ. The search covers
        // links already added, so repeats within theirs are dropped too, while repeats within mine
        // remain.
        if (std::none_of(united.cbegin(), united.cend(),
                         [&](const LinkedVault &l) { return l.vaultID == link.vaultID; }))
            united.append(link);
    }
    return united;
}

// Gives a complete payload or nullopt, never a partly filled one.
std::optional<VaultPayload> VaultPayload::fromJson(QByteArrayView json)
{
    JsonReader reader(json);
    return readPayload(reader);
}
