#pragma once

#include "Storage/SecretStore.h"
#include "Sync/SyncClient.h"

#include <QString>

#include <QCoroTask>

#include <expected>
#include <optional>

class QSettings;

// Where the sync server is, how to authenticate to it, which certificate to trust and whether sync is on.
//
// Persisted in the per-user settings under defaultsKey as UTF-8 JSON bytes with the members "serverURLString",
// "token", "pinnedCertSHA256" and "enabled". The token itself lives in the secret store (tokenService /
// tokenAccount); the JSON member "token" is always written empty. A stored value that still holds a token in
// the clear is read as it is, and the next save moves that token into the secret store.
struct SyncSettings
{
    QString serverURLString; // as the user typed it, e.g. "https://127.0.0.1:8484"
    QString token; // bearer token
    QString pinnedCertSHA256; // 64 lower-case hex digits as the settings screen stores it; empty: no pin
    bool enabled = false;

    friend bool operator==(const SyncSettings &, const SyncSettings &) = default;

    static QString defaultsKey() { return QStringLiteral("vellumor.sync.settings"); }
    static QString tokenService() { return SecretStore::applicationServiceName() + QStringLiteral(".synctoken"); }
    static QString tokenAccount() { return QStringLiteral("sync-server-token"); }

    // Enabled, with an address and a token; neither the pin nor the form of the address count here.
    bool isConfigured() const { return enabled && !serverURLString.isEmpty() && !token.isEmpty(); }

    // The stored settings, or the defaults when nothing readable is stored (the stored value is left alone).
    // A token that cannot be read from the secret store (store unavailable or locked) loads as empty.
    // `defaults` and `secrets` must outlive the task.
    static QCoro::Task<SyncSettings> load(QSettings &defaults, SecretStore &secrets);

    // Writes the settings; the token goes into the secret store (an empty token deletes the item). If the secret
    // store refuses a token, the token is written nowhere, the rest of the settings is still written but with
    // sync switched off, and the store's error is returned; the caller keeps its in-memory copy with the token
    // (and sync on) for this run.
    // `defaults` and `secrets` must outlive the task; the settings are copied when the call is made.
    [[nodiscard]] QCoro::Task<std::expected<void, SecretStoreError>> save(QSettings &defaults,
                                                                          SecretStore &secrets) const;

    // The settings as a form gives them: blanks and tabs trimmed from both ends of the address and
    // the token (line breaks stay), and the fingerprint with every ":" removed, in lower case.
    static SyncSettings fromEntered(const QString &serverURL, const QString &token, const QString &fingerprint,
                                    bool enabled);

    // A client for these settings; nullopt when not configured or when the address does not parse as a URL.
    std::optional<SyncClient> makeClient() const;
};
