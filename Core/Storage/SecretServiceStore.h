#pragma once

#include "Storage/SecretStore.h"

#include <QSemaphore>
#include <QThreadPool>

#include <memory>

// The freedesktop.org secret service (org.freedesktop.secrets on the session bus: gnome-keyring, KWallet,
// KeePassXC) through libsecret. Items go into the default collection under one schema whose only attributes are
// "service" and "account"; the secret travels over an encrypted session.
//
// libsecret's calls block until the service (and maybe an unlock prompt) has answered, so they run one at a time
// on a private worker thread and the tasks resume on the caller's thread; the caller's thread needs an event
// loop. When no secret service answers, every operation fails with SecretStoreError::unavailable and nothing is
// written anywhere else.
class SecretServiceStore final : public SecretStore
{
public:
    SecretServiceStore();
    ~SecretServiceStore() override; // waits for operations still running on the worker thread

    SecretServiceStore(const SecretServiceStore &) = delete;
    SecretServiceStore &operator=(const SecretServiceStore &) = delete;

    [[nodiscard]] QCoro::Task<std::expected<void, SecretStoreError>> store(QString service, QString account,
                                                                           QByteArray secret) override;
    [[nodiscard]] QCoro::Task<std::expected<std::optional<Secret>, SecretStoreError>> lookup(QString service,
                                                                                             QString account) override;
    [[nodiscard]] QCoro::Task<std::expected<void, SecretStoreError>> remove(QString service, QString account) override;

    // Operations asked for between pause() and resume() are queued and start, in order, at resume(). Start-up
    // asks the store for what the first window does not need, while reaching the service may mean starting a
    // session bus first.
    void pause();
    void resume();

private:
    QThreadPool m_worker;
    std::shared_ptr<QSemaphore> m_pause;
};
