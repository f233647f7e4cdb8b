#include "Sync/SyncClient.h"

#include "Sync/SyncCancellation.h"

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTime>
#include <QTimer>

#include <QCoroNetworkReply>

#include <cmath>

namespace {

const QByteArray getMethod = QByteArrayLiteral("GET");
const QByteArray putMethod = QByteArrayLiteral("PUT");

QString vaultPath(const QString &slot)
{
    return QStringLiteral("/v1/vaults/") + slot;
}

// A JSON number that is a whole number within the signed 64-bit range. Qt keeps integer literals exactly; a
// number written with a fraction or exponent arrives as a double and counts only if it is whole.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (!std::isfinite(number) || number != std::floor(number) || number < -limit || number >= limit)
        return std::nullopt;
    return qint64(number);
}

// Standard Base64 with padding and nothing else: no line breaks, no blanks, no URL-safe alphabet.
std::optional<QByteArray> strictBase64(const QString &text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    const qsizetype padding = text.endsWith(QLatin1String("==")) ? 2 : text.endsWith(QLatin1Char('=')) ? 1 : 0;
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        const char16_t c = text.at(i).unicode();
        const bool inAlphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
            || c == u'+' || c == u'/';
        if (!inAlphabet)
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// An RFC 3339 internet date-time: date "T" time, optional fraction, then "Z" or a numeric offset.
std::optional<Timestamp> parseInternetDateTime(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?(?:([Zz])|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) {
        return match.capturedView(group).toInt();
    };
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    if (!match.hasCaptured(8)) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 60 + minutes) * 60 * (match.capturedView(9) == u"-" ? -1 : 1);
    }
    const double fraction = match.hasCaptured(7) ? match.captured(7).prepend(QLatin1Char('0')).toDouble() : 0.0;
    const qint64 seconds = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch() - offsetSeconds;
    return Timestamp::fromSeconds(double(seconds) + fraction);
}

std::optional<QJsonObject> jsonObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<SyncClient::VaultRecord> parseRecord(const QByteArray &body)
{
    const std::optional<QJsonObject> object = jsonObject(body);
    if (!object)
        return std::nullopt;
    const std::optional<qint64> revision = wholeNumber(object->value(QLatin1String("revision")));
    const QJsonValue blobValue = object->value(QLatin1String("blob"));
    if (!revision || !blobValue.isString())
        return std::nullopt;
    const std::optional<QByteArray> blob = strictBase64(blobValue.toString());
    if (!blob)
        return std::nullopt;
    // The time is informational: a missing or unreadable one is replaced by now rather than failing the fetch.
    const QJsonValue updatedAt = object->value(QLatin1String("updated_at"));
    const std::optional<Timestamp> parsed
        = updatedAt.isString() ? parseInternetDateTime(updatedAt.toString()) : std::nullopt;
    return SyncClient::VaultRecord {*revision, *blob, parsed.value_or(Timestamp::now())};
}

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

SyncClient::SyncClient(QUrl baseURL, QString token, std::optional<QString> pinnedCertSHA256,
                       std::chrono::milliseconds timeout)
    : m_baseURL(std::move(baseURL))
    , m_token(std::move(token))
    , m_timeout(timeout)
    , m_pinning(std::make_shared<const CertPinningDelegate>(std::move(pinnedCertSHA256)))
{
}

void SyncClient::setLimits(std::chrono::milliseconds deadline, qint64 maximumResponseBytes)
{
    m_deadline = deadline;
    m_maximumResponseBytes = maximumResponseBytes;
}

void SyncClient::setCancellation(std::shared_ptr<SyncCancellation> cancellation)
{
    m_cancellation = std::move(cancellation);
}

bool SyncClient::isCancelled() const
{
    return m_cancellation && m_cancellation->isCancelled();
}

std::optional<QNetworkRequest> SyncClient::makeRequest(const QString &path) const
{
    // Every path starts with "/", so it replaces whatever path the base address has.
    const QUrl reference(path, QUrl::StrictMode);
    if (!reference.isValid())
        return std::nullopt;
    const QUrl url = m_baseURL.resolved(reference);
    // Anything but https would put the token on the wire in the clear, so such a request is never sent.
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // A line break or NUL in the token would end the header and let the token write headers of its own.
    if (m_token.contains(QLatin1Char('\r')) || m_token.contains(QLatin1Char('\n')) || m_token.contains(QChar(0)))
        return std::nullopt;

    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    request.setTransferTimeout(int(m_timeout.count()));
    // One plain HTTP/1.1 exchange per connection; nothing is gained from HTTP/2 for a single request.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // A redirect is not part of the protocol; following one would carry the token to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

QCoro::Task<std::expected<SyncClient::Response, SyncClient::ClientError>>
SyncClient::perform(QNetworkRequest request, QByteArray method, QByteArray body,
                    std::shared_ptr<const CertPinningDelegate> pinning, Bounds bounds)
{
    if (bounds.cancellation && bounds.cancellation->isCancelled())
        co_return std::unexpected(ClientError::of(ClientError::Code::networkError));
    // The manager must outlive its reply and is released only after the reply has finished; deleteLater keeps
    // it from being destroyed inside the reply's own finished signal.
    const std::unique_ptr<QNetworkAccessManager, DeleteLater> manager(new QNetworkAccessManager);
    pinning->guard(*manager);
    QNetworkReply *reply = manager->sendCustomRequest(request, method, body);
    // Every bound ends the transfer as a failed one: the deadline of the whole request, a body announced or
    // arriving longer than the cap (Qt holds what arrived in memory until the reply is read), a cancellation.
    const auto outOfBounds = std::make_shared<bool>(false);
    const auto abortReply = [reply, outOfBounds] {
        *outOfBounds = true;
        reply->abort();
    };
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, abortReply);
    deadline.start(bounds.deadline);
    const qint64 cap = bounds.maximumResponseBytes;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cap, abortReply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > cap)
            abortReply();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [cap, abortReply](qint64 received, qint64) {
        if (received > cap)
            abortReply();
    });
    QMetaObject::Connection cancelled;
    if (bounds.cancellation) {
        cancelled = QObject::connect(bounds.cancellation.get(), &SyncCancellation::cancelled, reply, abortReply);
        if (bounds.cancellation->isCancelled())
            abortReply();
    }
    if (!reply->isFinished())
        co_await reply;
    deadline.stop();
    QObject::disconnect(cancelled);
    if (*outOfBounds)
        co_return std::unexpected(ClientError::of(ClientError::Code::networkError));

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Errors below 200 are failures of the transfer itself (refused, time-out, TLS, pin refused, cut short),
    // whether or not a status line had arrived before. Qt reports bytes that are not HTTP at all the same way,
    // as a connection closed without an answer.
    if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        co_return std::unexpected(ClientError::of(ClientError::Code::networkError));
    // Content and server errors (404, 500, ...) still carry the status, which the caller maps.
    if (!status.isValid())
        co_return Response {0, {}};
    co_return Response {status.toInt(), reply->readAll()};
}

QCoro::Task<bool> SyncClient::health() const
{
    std::optional<QNetworkRequest> request = makeRequest(QStringLiteral("/health"));
    if (!request)
        co_return false;
    const auto response = co_await perform(std::move(*request), getMethod, {}, m_pinning, bounds());
    co_return response && response->status == 200;
}

QCoro::Task<std::expected<std::optional<SyncClient::VaultRecord>, SyncClient::ClientError>>
SyncClient::fetch(QString slot) const
{
    std::optional<QNetworkRequest> request = makeRequest(vaultPath(slot));
    if (!request)
        co_return std::unexpected(ClientError::of(ClientError::Code::invalidURL));
    const auto response = co_await perform(std::move(*request), getMethod, {}, m_pinning, bounds());
    if (!response)
        co_return std::unexpected(response.error());

    switch (response->status) {
    case 200:
        if (auto record = parseRecord(response->body))
            co_return std::move(record);
        co_return std::unexpected(ClientError::of(ClientError::Code::invalidResponse));
    case 404:
        co_return std::optional<VaultRecord>();
    case 401:
    case 403:
        co_return std::unexpected(ClientError::of(ClientError::Code::unauthorized));
    default:
        co_return std::unexpected(ClientError::serverError(response->status));
    }
}

QCoro::Task<std::expected<qint64, SyncClient::ClientError>> SyncClient::push(QString slot, qint64 baseRevision,
                                                                             QByteArray blob) const
{
    std::optional<QNetworkRequest> request = makeRequest(vaultPath(slot));
    if (!request)
        co_return std::unexpected(ClientError::of(ClientError::Code::invalidURL));
    const QJsonObject payload {
        {QStringLiteral("base_revision"), baseRevision},
        {QStringLiteral("blob"), QString::fromLatin1(blob.toBase64())},
    };
    request->setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QByteArray body = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    const auto response = co_await perform(std::move(*request), putMethod, body, m_pinning, bounds());
    if (!response)
        co_return std::unexpected(response.error());

    switch (response->status) {
    case 200: {
        const std::optional<QJsonObject> object = jsonObject(response->body);
        const std::optional<qint64> revision
            = object ? wholeNumber(object->value(QLatin1String("revision"))) : std::nullopt;
        if (!revision)
            co_return std::unexpected(ClientError::of(ClientError::Code::invalidResponse));
        co_return *revision;
    }
    case 401:
    case 403:
        co_return std::unexpected(ClientError::of(ClientError::Code::unauthorized));
    case 409:
        co_return std::unexpected(ClientError::of(ClientError::Code::conflict));
    default:
        co_return std::unexpected(ClientError::serverError(response->status));
    }
}
