#pragma once

#include "ManagerFixture.h"
#include "ScriptedSyncRunner.h"
#include "State/AppState.h"

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

// An AppState over a temporary vault folder and a temporary settings file, with a fixed clock and
// a scripted sync runner. Tests set what a sync run would show (the sync message) through the
// manager's sync status.
struct AppFixture
{
    QTemporaryDir directory;
    std::unique_ptr<QSettings> settings;
    ManagerFixture::FixedClock clock;
    std::shared_ptr<ScriptedSyncRunner> sync = std::make_shared<ScriptedSyncRunner>();
    std::unique_ptr<AppState> appState;

    AppFixture();

    QString vaultFolder() const { return directory.filePath(QStringLiteral("Vaults")); }
    QString settingsFile() const { return directory.filePath(QStringLiteral("settings.ini")); }

    // The environment the fixture builds its AppState from; tests adjust it before start().
    AppState::Environment environment();
    // Builds the AppState (fails the process if the store cannot be made).
    AppState &start(AppState::Environment environment);
    AppState &start() { return start(environment()); }

    VaultManager &manager() const;

    // Writes a vault that opens quickly (one derivation round) with the password.
    QUuid addQuickVault(const QString &password, const QList<VaultEntry> &entries = {});
    // Opens a quick vault through the manager and waits for it.
    void unlock(const QString &password);
};
