#include "Models/VaultPayload.h"

#include "Models/JsonValues.h"
#include "Models/UuidText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
void appendKey(QString &out, QStringView key)
{
    JsonValues::appendString(out, key);
    out += u':';
}

void appendEntry(QString &out, const VaultEntry &entry)
{
    out += u"{\"id\":\"";
    out += UuidText::canonical(entry.id);
    out += u"\",";
    appendKey(out, u"title");
    JsonValues::appendString(out, entry.title);
    out += u',';
    appendKey(out, u"username");
    JsonValues::appendString(out, entry.username);
    out += u',';
    appendKey(out, u"password");
    JsonValues::appendString(out, entry.password);
    out += u',';
    appendKey(out, u"url");
    JsonValues::appendString(out, entry.url);
    out += u',';
    appendKey(out, u"notes");
    JsonValues::appendString(out, entry.notes);
    if (entry.totpSecret) {
        out += u',';
        appendKey(out, u"totpSecret");
        JsonValues::appendString(out, *entry.totpSecret);
    }
    out += entry.isFavorite ? u",\"isFavorite\":true" : u",\"isFavorite\":false";
    out += u",\"createdAt\":\"";
    out += entry.createdAt.toIsoString();
    out += u"\",\"updatedAt\":\"";
    out += entry.updatedAt.toIsoString();
    out += u'"';
    if (entry.deletedAt) {
        out += u",\"deletedAt\":\"";
        out += entry.deletedAt->toIsoString();
        out += u'"';
    }
    out += u'}';
}

std::optional<QString> requiredString(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<Timestamp> requiredDate(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return Timestamp::fromIsoString(value.toString());
}

// Missing or null means absent; anything else must be the right type or the record is unreadable.
template<typename T, typename Read>
bool readOptional(const QJsonObject &object, QLatin1StringView key, std::optional<T> &out, Read read)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    out = read(value);
    return out.has_value();
}
} // namespace

namespace VaultEntryJson {

QJsonObject toJsonObject(const VaultEntry &entry)
{
    QString text;
    appendEntry(text, entry);
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

std::optional<VaultEntry> fromJsonObject(const QJsonObject &object)
{
    VaultEntry entry;
    const QJsonValue id = object.value(QLatin1StringView("id"));
    if (!id.isString())
        return std::nullopt;
    const auto uuid = UuidText::parse(id.toString());
    if (!uuid)
        return std::nullopt;
    entry.id = *uuid;

    const auto title = requiredString(object, QLatin1StringView("title"));
    const auto username = requiredString(object, QLatin1StringView("username"));
    const auto password = requiredString(object, QLatin1StringView("password"));
    const auto url = requiredString(object, QLatin1StringView("url"));
    const auto notes = requiredString(object, QLatin1StringView("notes"));
    if (!title || !username || !password || !url || !notes)
        return std::nullopt;
    entry.title = *title;
    entry.username = *username;
    entry.password = *password;
    entry.url = *url;
    entry.notes = *notes;

    const QJsonValue favorite = object.value(QLatin1StringView("isFavorite"));
    if (!favorite.isBool())
        return std::nullopt;
    entry.isFavorite = favorite.toBool();

    const auto createdAt = requiredDate(object, QLatin1StringView("createdAt"));
    const auto updatedAt = requiredDate(object, QLatin1StringView("updatedAt"));
    if (!createdAt || !updatedAt)
        return std::nullopt;
    entry.createdAt = *createdAt;
    entry.updatedAt = *updatedAt;

    const bool optionalsRead
        = readOptional(object, QLatin1StringView("totpSecret"), entry.totpSecret,
                       [](const QJsonValue &v) { return v.isString() ? std::optional(v.toString()) : std::nullopt; })
        && readOptional(object, QLatin1StringView("deletedAt"), entry.deletedAt, [](const QJsonValue &v) {
               return v.isString() ? Timestamp::fromIsoString(v.toString()) : std::nullopt;
           });
    if (!optionalsRead)
        return std::nullopt;
    return entry;
}

} // namespace VaultEntryJson

QByteArray VaultPayload::toJson() const
{
    QString out;
    out.reserve(256 + entries.size() * 320);
    out += u"{\"entries\":[";
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out += u',';
        appendEntry(out, entries[i]);
    }
    out += u"],\"revision\":";
    out += QString::number(revision);
    out += u",\"lastModifiedDevice\":";
    JsonValues::appendString(out, lastModifiedDevice);
    out += u",\"lastModifiedAt\":\"";
    out += lastModifiedAt.toIsoString();
    out += u"\"}";
    return out.toUtf8();
}

std::optional<VaultPayload> VaultPayload::fromJson(QByteArrayView json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();

    const QJsonValue entriesValue = root.value(QLatin1StringView("entries"));
    const auto revision = JsonValues::integer(root.value(QLatin1StringView("revision")));
    const auto device = requiredString(root, QLatin1StringView("lastModifiedDevice"));
    const auto modifiedAt = requiredDate(root, QLatin1StringView("lastModifiedAt"));
    if (!entriesValue.isArray() || !revision || !device || !modifiedAt)
        return std::nullopt;

    VaultPayload payload;
    payload.revision = *revision;
    payload.lastModifiedDevice = *device;
    payload.lastModifiedAt = *modifiedAt;
    const QJsonArray entries = entriesValue.toArray();
    payload.entries.reserve(entries.size());
    for (const QJsonValue &value : entries) {
        if (!value.isObject())
            return std::nullopt;
        auto entry = VaultEntryJson::fromJsonObject(value.toObject());
        if (!entry)
            return std::nullopt;
        payload.entries.append(std::move(*entry));
    }
    return payload;
}
