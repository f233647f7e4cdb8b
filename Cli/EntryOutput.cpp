/*
 * Builds the text and JSON that the commands print, without writing any of it. The list forms
 * leave out the password and the TOTP secret; the detail forms format a masked copy of the entry
 * unless reveal is set; the export form masks nothing. The JSON forms share compactLine(), which
 * puts each document on one line.
 */
#include "EntryOutput.h"

#include "Models/UuidText.h"
#include "Models/VaultPayload.h"
#include "PasswordRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace EntryOutput {
namespace {

constexpr int maximumMaskLength = 18;

QByteArray compactLine(const QJsonDocument &document)
{
    return document.toJson(QJsonDocument::Compact) + '\n';
}

// Masking a copy lets the masked and the revealed output share the same formatting code, and the
// caller's entry keeps its real values. An absent TOTP secret stays absent instead of turning into
// an empty mask.
VaultEntry maskedCopy(const VaultEntry &entry)
{
    VaultEntry copy = entry;
    copy.password = masked(entry.password);
    if (copy.totpSecret)
        copy.totpSecret = masked(*copy.totpSecret);
    return copy;
}

} // namespace

QString masked(const QString &secret)
{
    // A secret of 5 characters gives 5 bullets and one of 30 gives 18, so the mask does not tell
    // how long the longer ones are.
    return QString(std::min(PasswordRules::characterCount(secret), maximumMaskLength), QChar(u'•'));
}

bool hasTOTP(const VaultEntry &entry)
{
    return entry.totpSecret && !entry.totpSecret->isEmpty();
}

QString listText(const QList<VaultEntry> &entries)
{
    QString text;
    for (const VaultEntry &entry : entries) {
        text
            += UuidText::canonical(entry.id) + u'\t' + entry.title + u'\t' + entry.username + u'\t' + entry.url + u'\n';
    }
    return text;
}

QByteArray listJson(const QList<VaultEntry> &entries)
{
    QJsonArray array;
    for (const VaultEntry &entry : entries) {
        array.append(QJsonObject {
            {QStringLiteral("id"), UuidText::canonical(entry.id)},
            {QStringLiteral("title"), entry.title},
            {QStringLiteral("username"), entry.username},
            {QStringLiteral("url"), entry.url},
            {QStringLiteral("isFavorite"), entry.isFavorite},
            {QStringLiteral("hasTOTP"), hasTOTP(entry)},
        });
    }
    return compactLine(QJsonDocument(array));
}

QString detailText(const VaultEntry &entry, bool reveal)
{
    const VaultEntry shown = reveal ? entry : maskedCopy(entry);
    // Room for everything at once: a string that grows leaves its earlier buffers behind unwiped.
    QString text;
    // The fixed 256 is for the labels, the id, the favourite mark and the two times; the sizes
    // added are those of the variable fields.
    text.reserve(256 + shown.title.size() + shown.username.size() + shown.password.size() + shown.url.size()
                 + shown.notes.size() + shown.totpSecret.value_or(QString()).size());
    const auto line = [&text](QStringView label, const QString &value) {
        text += label;
        text += u"：";
        text += value;
        text += u'\n';
    };
    line(u"ID", UuidText::canonical(shown.id));
    line(u"标题", shown.title);
    line(u"用户名", shown.username);
    line(u"密码", shown.password);
    if (!shown.url.isEmpty())
        line(u"网址", shown.url);
    // The copy has a secret whenever the original does, so testing the original is enough for the
    // dereference.
    if (hasTOTP(entry))
        line(u"TOTP 密钥", *shown.totpSecret);
    line(u"收藏", shown.isFavorite ? QStringLiteral("是") : QStringLiteral("否"));
    line(u"创建于", shown.createdAt.toIsoString());
    line(u"更新于", shown.updatedAt.toIsoString());
    // Notes can hold line breaks, so they come last, where their extra lines cannot be mixed up
    // with other fields.
    if (!shown.notes.isEmpty())
        line(u"备注", shown.notes);
    return text;
}

QByteArray detailJson(const VaultEntry &entry, bool reveal)
{
    return compactLine(QJsonDocument(VaultEntryJson::toJsonObject(reveal ? entry : maskedCopy(entry))));
}

QByteArray exportJson(const QList<VaultEntry> &entries)
{
    QJsonArray array;
    for (const VaultEntry &entry : entries)
        array.append(VaultEntryJson::toJsonObject(entry));
    return compactLine(QJsonDocument(array));
}

} // namespace EntryOutput
