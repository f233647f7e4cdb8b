#pragma once

#include "Sync/SyncSettings.h"

#include <QCoroTask>

#include <memory>

class VaultManager;

// How AppState reaches the sync machinery: whether a server is configured, and one sync run over
// every vault. The application runs forSettings() over the stored sync settings; tests plug in
// their own.
class SyncRunner
{
public:
    virtual ~SyncRunner() = default;

    // Sync is switched on, with a server address and a token.
    [[nodiscard]] virtual bool isConfigured() const = 0;
    // One sync run through the manager; true when it succeeded. A failure leaves its message (if
    // any) in the manager's syncMessage. Called on the main thread; the caller awaits it.
    [[nodiscard]] virtual QCoro::Task<bool> run(VaultManager &manager) = 0;

    // A runner without a configured server: every sync request quietly does nothing.
    static std::shared_ptr<SyncRunner> notConfigured();
    // The manager's sync run against the server of these settings.
    static std::shared_ptr<SyncRunner> forSettings(SyncSettings settings);
};
