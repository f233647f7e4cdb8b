/*
 * Supplies the two kinds of sync runner behind one interface: one that fails every run at once,
 * and one that syncs through a client made from its settings. Having no sync is thus an object
 * too, which callers can use without a null check.
 */
#include "State/SyncRunner.h"

#include "VaultManager.h"

namespace {

class NotConfigured final : public SyncRunner
{
public:
    bool isConfigured() const override { return false; }
    QCoro::Task<bool> run(VaultManager &) override { co_return false; }
};

class SettingsRunner final : public SyncRunner
{
public:
    explicit SettingsRunner(SyncSettings settings)
        : m_settings(std::move(settings))
    {
    }
    bool isConfigured() const override { return m_settings.isConfigured(); }
    // An address that does not parse gives no client, and the run fails without a request.
    QCoro::Task<bool> run(VaultManager &manager) override { return manager.syncNow(m_settings.makeClient()); }

private:
    // Fixed at construction, so changed settings need a new runner.
    SyncSettings m_settings;
};

} // namespace

std::shared_ptr<SyncRunner> SyncRunner::notConfigured()
{
    return std::make_shared<NotConfigured>();
}

std::shared_ptr<SyncRunner> SyncRunner::forSettings(SyncSettings settings)
{
    return std::make_shared<SettingsRunner>(std::move(settings));
}
