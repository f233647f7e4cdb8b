#include "Sync/SyncSettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace {

const QLatin1String serverURLKey("serverURLString");
const QLatin1String tokenKey("token");
const QLatin1String pinKey("pinnedCertSHA256");
const QLatin1String enabledKey("enabled");

// The stored JSON needs all four members with their types; anything else reads as nothing stored.
std::optional<SyncSettings> decode(const QVariant &stored)
{
    if (stored.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(stored.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue serverURL = object.value(serverURLKey);
    const QJsonValue token = object.value(tokenKey);
    const QJsonValue pin = object.value(pinKey);
    const QJsonValue enabled = object.value(enabledKey);
    if (!serverURL.isString() || !token.isString() || !pin.isString() || !enabled.isBool())
        return std::nullopt;
    return SyncSettings {serverURL.toString(), token.toString(), pin.toString(), enabled.toBool()};
}

} // namespace

QCoro::Task<SyncSettings> SyncSettings::load(QSettings &defaults, SecretStore &secrets)
{
    std::optional<SyncSettings> settings = decode(defaults.value(defaultsKey()));
    if (!settings)
        co_return SyncSettings {};
    if (settings->token.isEmpty()) {
        const auto stored = co_await secrets.lookup(tokenService(), tokenAccount());
        if (stored && *stored)
            settings->token = QString::fromUtf8((*stored)->bytes);
    }
    co_return *settings;
}

QCoro::Task<std::expected<void, SecretStoreError>> SyncSettings::save(QSettings &defaults, SecretStore &secrets) const
{
    // Copied before the first suspension: the caller may change or drop its record while the store works.
    SyncSettings written = *this;
    const std::expected<void, SecretStoreError> secretStored = written.token.isEmpty()
        ? co_await secrets.remove(tokenService(), tokenAccount())
        : co_await secrets.store(tokenService(), tokenAccount(), written.token.toUtf8());

    // Whatever the store did, the token never goes into the settings: with a failed store it would otherwise
    // end up readable by anyone who can read the settings file.
    // Without its token the stored setting could not work after a restart: it is stored switched off,
    // so that it does not read as switched on but unconfigured. The caller's copy stays on for this run.
    if (!secretStored && !written.token.isEmpty())
        written.enabled = false;
    written.token.clear();
    const QJsonObject object {
        {serverURLKey, written.serverURLString},
        {tokenKey, written.token},
        {pinKey, written.pinnedCertSHA256},
        {enabledKey, written.enabled},
    };
    defaults.setValue(defaultsKey(), QJsonDocument(object).toJson(QJsonDocument::Compact));
    defaults.sync();
    co_return secretStored;
}

namespace {
QString trimmedBlanksAndTabs(const QString &text)
{
    const auto isBlankOrTab = [](QChar c) {
        return c == u' ' || c == u'\t';
    };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlankOrTab(text[begin]))
        ++begin;
    while (end > begin && isBlankOrTab(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}
} // namespace

SyncSettings SyncSettings::fromEntered(const QString &serverURL, const QString &token, const QString &fingerprint,
                                       bool enabled)
{
    QString pin = fingerprint;
    pin.remove(u':');
    return SyncSettings {trimmedBlanksAndTabs(serverURL), trimmedBlanksAndTabs(token), pin.toLower(), enabled};
}

std::optional<SyncClient> SyncSettings::makeClient() const
{
    if (!isConfigured())
        return std::nullopt;
    const QUrl url(serverURLString, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    std::optional<QString> pin;
    if (!pinnedCertSHA256.isEmpty())
        pin = pinnedCertSHA256;
    return SyncClient(url, token, pin, SyncClient::defaultTimeout);
}
