#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <expected>
#include <optional>

// Why a secret-store operation failed. None of these carries user-facing text.
enum class SecretStoreError {
    unavailable, // no secret service answers (none on the bus, or no bus at all); nothing was stored anywhere
    locked, // the service is there but the collection stayed locked (unlock prompt dismissed or impossible)
    failed, // the service answered with any other error
};

// One secret per (service, account) pair in a protected store of the system. Item attributes name only the
// service and the account, so callers must never put anything identifying (such as a vault id) into either.
//
// Every operation is asynchronous: a real store talks to another process and may wait on an unlock prompt,
// which must never hold up the GUI thread. The store must outlive the tasks it hands out; arguments are taken
// by value so that callers may pass temporaries.
class SecretStore
{
public:
    // The bytes of one stored secret. A record of its own rather than a bare QByteArray because g++ 12 cannot
    // instantiate a co_await of a task whose std::expected holds a QByteArray directly.
    struct Secret
    {
        QByteArray bytes;
        friend bool operator==(const Secret &, const Secret &) = default;
    };

    virtual ~SecretStore() = default;

    // Creates or replaces the secret of (service, account).
    [[nodiscard]] virtual QCoro::Task<std::expected<void, SecretStoreError>> store(QString service, QString account,
                                                                                   QByteArray secret)
        = 0;

    // The secret of (service, account), or nullopt when there is none.
    [[nodiscard]] virtual QCoro::Task<std::expected<std::optional<Secret>, SecretStoreError>> lookup(QString service,
                                                                                                     QString account)
        = 0;

    // Deletes the secret of (service, account); deleting one that does not exist succeeds.
    [[nodiscard]] virtual QCoro::Task<std::expected<void, SecretStoreError>> remove(QString service, QString account)
        = 0;

    // The service name under which this application keeps its own items; callers append a suffix per purpose.
    static QString applicationServiceName() { return QStringLiteral("Vellumor"); }
};
