#include "SyncRunner.h"

namespace {

class NotConfigured final : public SyncRunner
{
public:
    bool isConfigured() const override { return false; }
    QCoro::Task<bool> run(VaultManager &) override { co_return false; }
};

} // namespace

std::shared_ptr<SyncRunner> SyncRunner::notConfigured()
{
    return std::make_shared<NotConfigured>();
}
