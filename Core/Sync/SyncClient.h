#pragma once

#include "Models/Timestamp.h"
#include "Storage/VaultStore.h"
#include "Sync/CertPinning.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>

class QNetworkRequest;
class SyncCancellation;

// HTTPS client of the sync server: a health check, fetching the record of a slot and pushing a new blob to a
// slot under optimistic concurrency. Every request carries "Authorization: Bearer <token>", goes out only over
// https and only to a server whose leaf certificate matches the pin (CertPinningDelegate).
//
// A value: copies share one pinning delegate and nothing else. Each request gets its own network access manager
// (no cookies, cache or connections are shared) on the thread that starts it, which needs an event loop; any
// number of requests may run at once. A task may outlive the client it was started from.
class SyncClient
{
public:
    struct VaultRecord
    {
        qint64 revision = 0;
        QByteArray blob; // already Base64-decoded
        Timestamp updatedAt; // informational only
        friend bool operator==(const VaultRecord &, const VaultRecord &) = default;
    };

    struct ClientError
    {
        enum class Code {
            serverError, // an unexpected status; `status` holds it, or 0 when the answer was not HTTP
            invalidURL, // no request could be formed (bad address, scheme not https): nothing was sent
            unauthorized, // 401 or 403
            networkError, // the transfer failed: no connection, time-out, TLS failure, server not trusted
            conflict, // 409 on a push
            invalidResponse, // 200 with a body of the wrong form
        };
        Code code = Code::networkError;
        int status = 0; // only meaningful for serverError

        static ClientError serverError(int status) { return {Code::serverError, status}; }
        static ClientError of(Code code) { return {code, 0}; }

        friend bool operator==(const ClientError &a, const ClientError &b)
        {
            return a.code == b.code && (a.code != Code::serverError || a.status == b.status);
        }
    };

    static constexpr std::chrono::milliseconds defaultTimeout {15000};
    // A whole request, however steadily the server trickles its answer, ends after this long.
    static constexpr std::chrono::milliseconds defaultDeadline {60000};
    // A little above the largest answer a vault file the store accepts can give (its Base64 form plus the
    // record's other members); a longer body is cut off, never held in memory.
    static constexpr qint64 defaultMaximumResponseBytes = (VaultStore::maximumVaultFileBytes + 2) / 3 * 4 + 64 * 1024;

    // `timeout` bounds each request's inactivity (connecting included).
    SyncClient(QUrl baseURL, QString token, std::optional<QString> pinnedCertSHA256,
               std::chrono::milliseconds timeout = defaultTimeout);

    // Narrower bounds (for tests) or wider ones; every request of this client and its copies made afterwards.
    void setLimits(std::chrono::milliseconds deadline, qint64 maximumResponseBytes);
    // Requests of this client made after cancellation.cancel() fail with networkError; those in flight end then.
    void setCancellation(std::shared_ptr<SyncCancellation> cancellation);
    bool isCancelled() const;

    const QUrl &baseURL() const { return m_baseURL; }
    const QString &token() const { return m_token; }

    // True exactly when GET /health was answered with status 200; false for every failure.
    [[nodiscard]] QCoro::Task<bool> health() const;
    // The slot's record, or nullopt when the server has none (404).
    [[nodiscard]] QCoro::Task<std::expected<std::optional<VaultRecord>, ClientError>> fetch(QString slot) const;
    // Stores `blob` if the slot is still at `baseRevision` (0 for an empty slot); gives the new revision.
    [[nodiscard]] QCoro::Task<std::expected<qint64, ClientError>> push(QString slot, qint64 baseRevision,
                                                                       QByteArray blob) const;

private:
    struct Response
    {
        int status = 0; // 0: the server's answer was not HTTP
        QByteArray body;
    };

    std::optional<QNetworkRequest> makeRequest(const QString &path) const;
    // Sends one request through a manager of its own; fails only with networkError.
    struct Bounds
    {
        std::chrono::milliseconds deadline;
        qint64 maximumResponseBytes;
        std::shared_ptr<SyncCancellation> cancellation;
    };
    static QCoro::Task<std::expected<Response, ClientError>> perform(QNetworkRequest request, QByteArray method,
                                                                     QByteArray body,
                                                                     std::shared_ptr<const CertPinningDelegate> pinning,
                                                                     Bounds bounds);
    Bounds bounds() const { return {m_deadline, m_maximumResponseBytes, m_cancellation}; }

    QUrl m_baseURL;
    QString m_token;
    std::chrono::milliseconds m_timeout;
    std::chrono::milliseconds m_deadline = defaultDeadline;
    qint64 m_maximumResponseBytes = defaultMaximumResponseBytes;
    std::shared_ptr<SyncCancellation> m_cancellation;
    std::shared_ptr<const CertPinningDelegate> m_pinning;
};
