/*
 * Holds secrets in a hash keyed by service and account, with one mutex guarding both the hash and
 * the injected failure. The store operations return a set failure before touching the items, while
 * secret() and count() ignore it. No coroutine here awaits anything, so the lock is not held
 * across a suspension.
 */
#include "Storage/InMemorySecretStore.h"

#include <QMutexLocker>

QCoro::Task<std::expected<void, SecretStoreError>> InMemorySecretStore::store(QString service, QString account,
                                                                              QByteArray secret)
{
    const QMutexLocker locker(&m_mutex);
    if (m_failure)
        co_return std::unexpected(*m_failure);
    // An item already under the same pair is overwritten, so storing it twice adds one to count().
    m_items.insert({service, account}, secret);
    co_return std::expected<void, SecretStoreError>();
}

QCoro::Task<std::expected<std::optional<SecretStore::Secret>, SecretStoreError>>
InMemorySecretStore::lookup(QString service, QString account)
{
    const QMutexLocker locker(&m_mutex);
    if (m_failure)
        co_return std::unexpected(*m_failure);
    const auto found = m_items.constFind({service, account});
    // Absence is a success with an empty optional, distinct from an error.
    if (found == m_items.constEnd())
        co_return std::optional<Secret>();
    co_return std::optional<Secret>(Secret {*found});
}

QCoro::Task<std::expected<void, SecretStoreError>> InMemorySecretStore::remove(QString service, QString account)
{
    const QMutexLocker locker(&m_mutex);
    if (m_failure)
        co_return std::unexpected(*m_failure);
    // Removing an absent item succeeds too, which a first KeychainHelper::enroll() needs.
    m_items.remove({service, account});
    co_return std::expected<void, SecretStoreError>();
}

void InMemorySecretStore::setFailure(std::optional<SecretStoreError> failure)
{
    const QMutexLocker locker(&m_mutex);
    m_failure = failure;
}

std::optional<QByteArray> InMemorySecretStore::secret(const QString &service, const QString &account) const
{
    const QMutexLocker locker(&m_mutex);
    const auto found = m_items.constFind({service, account});
    if (found == m_items.constEnd())
        return std::nullopt;
    return *found;
}

qsizetype InMemorySecretStore::count() const
{
    const QMutexLocker locker(&m_mutex);
    return m_items.size();
}
