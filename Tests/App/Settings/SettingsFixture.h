#pragma once

#include "AppFixture.h"
#include "Await.h"
#include "Storage/InMemorySecretStore.h"

#include <QList>
#include <QStringList>

// An AppState over a temporary folder whose sync settings go to an in-memory secret store and
// whose sync machinery is the fixture's scripted runner, configured exactly when the settings
// handed to it are. Every set of settings the state switched sync to is recorded.
struct SettingsFixture
{
    static inline const QString password = QStringLiteral("hunter22");

    AppFixture app;
    InMemorySecretStore secrets;
    QList<SyncSettings> appliedSettings;

    // otherVaults: passwords of further vaults in the folder, none of them linked (as set up before links existed).
    explicit SettingsFixture(bool openVault = true, const QStringList &otherVaults = {})
    {
        app.addQuickVault(password);
        for (const QString &other : otherVaults)
            app.addQuickVault(other);
        auto environment = app.environment();
        environment.secrets = &secrets;
        environment.makeSyncRunner = [this](const SyncSettings &settings) -> std::shared_ptr<SyncRunner> {
            appliedSettings.append(settings);
            app.sync->configured = settings.isConfigured();
            return app.sync;
        };
        app.sync->configured = false;
        app.start(environment);
        if (openVault)
            app.unlock(password);
    }

    AppState &state() { return *app.appState; }
    VaultManager &manager() { return app.manager(); }

    // Settings as if the user had saved them earlier (no sync is started).
    void configure(const SyncSettings &settings) { await(state().applySyncSettings(settings)); }
    static SyncSettings configured(const QString &address = QStringLiteral("https://10.0.0.2:8484"))
    {
        return SyncSettings {address, QStringLiteral("secret-token"), QString(64, u'a'), true};
    }
    // What a fresh start would read back.
    SyncSettings stored() { return await(SyncSettings::load(*app.settings, secrets)); }
};
