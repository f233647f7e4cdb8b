#pragma once

#include "Storage/SecretStore.h"

#include <QHash>
#include <QMutex>
#include <QPair>

// A secret store that keeps its items in this object only, for tests and for callers that must not touch the
// system's store. Operations complete at once. setFailure() makes every later operation fail with that error
// (and change nothing) until it is cleared, to stand in for a secret service that is missing or locked.
class InMemorySecretStore final : public SecretStore
{
public:
    [[nodiscard]] QCoro::Task<std::expected<void, SecretStoreError>> store(QString service, QString account,
                                                                           QByteArray secret) override;
    [[nodiscard]] QCoro::Task<std::expected<std::optional<Secret>, SecretStoreError>> lookup(QString service,
                                                                                             QString account) override;
    [[nodiscard]] QCoro::Task<std::expected<void, SecretStoreError>> remove(QString service, QString account) override;

    void setFailure(std::optional<SecretStoreError> failure);

    // Direct views for test assertions, bypassing any failure set.
    std::optional<QByteArray> secret(const QString &service, const QString &account) const;
    qsizetype count() const;

private:
    mutable QMutex m_mutex;
    QHash<QPair<QString, QString>, QByteArray> m_items;
    std::optional<SecretStoreError> m_failure;
};
