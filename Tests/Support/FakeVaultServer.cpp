/*
 * Keeps vault slots in a map and answers GET and PUT on them from the HTTP server's thread, while
 * the test thread reads and changes the same state through the setters. One mutex guards the
 * slots, the switches and the push counter. A request passes through answer() in a fixed order: it
 * is counted, offered to the hook, answered by the normal rules if the hook gave nothing, and
 * finally marked as held if the test asked for that. start() has to succeed before client() is
 * used.
 */
#include "FakeVaultServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

namespace {
const QByteArray vaultPrefix = QByteArrayLiteral("/v1/vaults/");

QByteArray revisionJson(qint64 revision)
{
    return QJsonDocument(QJsonObject {{QStringLiteral("revision"), revision}}).toJson(QJsonDocument::Compact);
}
} // namespace

FakeVaultServer::FakeVaultServer() = default;

bool FakeVaultServer::start()
{
    m_certificate = TestCertificates::selfSigned(m_directory.path());
    if (!m_certificate)
        return false;
    // Set before the server listens, so that even the first request reaches answer() and not the
    // default 404.
    m_http.setHandler([this](const Request &request) { return answer(request); });
    return m_http.start(TestHttpsServer::Mode::tls, {m_certificate->certificate}, m_certificate->key);
}

SyncClient FakeVaultServer::client() const
{
    // The client pins the certificate made in start(); before that the optional is empty and must
    // not be dereferenced.
    return SyncClient(m_http.url(), QStringLiteral("test-token"), m_certificate->fingerprint());
}

std::optional<FakeVaultServer::Slot> FakeVaultServer::slot(const QString &name) const
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_slots.find(name);
    if (found == m_slots.end())
        return std::nullopt;
    // A copy, so the caller can go on using it after the lock is released and the slot changes.
    return found->second;
}

void FakeVaultServer::setSlot(const QString &name, qint64 revision, QByteArray blob)
{
    QMutexLocker locker(&m_mutex);
    // Replaces whatever is there and takes any revision, also a lower one, so a test can move the
    // server backwards.
    m_slots[name] = {revision, std::move(blob)};
}

void FakeVaultServer::clearSlot(const QString &name)
{
    QMutexLocker locker(&m_mutex);
    m_slots.erase(name);
}

void FakeVaultServer::setAlwaysConflict(bool on)
{
    QMutexLocker locker(&m_mutex);
    m_alwaysConflict = on;
}

void FakeVaultServer::holdNext(QByteArray method)
{
    QMutexLocker locker(&m_mutex);
    // One method is remembered at a time: a second call before a match replaces the first.
    m_holdMethod = std::move(method);
}

void FakeVaultServer::setHook(Hook hook)
{
    QMutexLocker locker(&m_mutex);
    m_hook = std::move(hook);
}

int FakeVaultServer::pushCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_pushCount;
}

FakeVaultServer::Response FakeVaultServer::answer(const Request &request)
{
    Hook hook;
    {
        QMutexLocker locker(&m_mutex);
        // The hook is copied under the lock but runs without it, because it may call setSlot() or
        // clearSlot(), which lock the same non-recursive mutex and would deadlock.
        hook = m_hook;
        if (request.method == "PUT")
            ++m_pushCount;
    }
    Response response;
    std::optional<Response> replaced = hook ? hook(request, *this) : std::nullopt;

    QMutexLocker locker(&m_mutex);
    if (replaced) {
        response = *replaced;
    } else if (!request.target.startsWith(vaultPrefix)) {
        response = Response::json(404, "{}");
    } else {
        const QString name = QString::fromLatin1(request.target.mid(vaultPrefix.size()));
        // Looked up after the hook has run, so the answer reflects any slot the hook changed.
        const auto found = m_slots.find(name);
        if (request.method == "GET") {
            if (found == m_slots.end()) {
                response = Response::json(404, "{}");
            } else {
                const QJsonObject record {
                    {QStringLiteral("revision"), found->second.revision},
                    {QStringLiteral("blob"), QString::fromLatin1(found->second.blob.toBase64())},
                    {QStringLiteral("updated_at"), QStringLiteral("2025-01-01T00:00:00Z")},
                };
                response = Response::json(200, QJsonDocument(record).toJson(QJsonDocument::Compact));
            }
        } else if (request.method == "PUT") {
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            // A body that is not JSON, or has no whole number here, gives -1, which does not match
            // the 0 of an empty slot and so ends in 409.
            const qint64 base = body.value(QStringLiteral("base_revision")).toInteger(-1);
            // An empty slot counts as revision 0. A first push with base 0 is stored as revision
            // 1; repeating it with base 0 gets 409, and a push with base 1 becomes revision 2.
            const qint64 current = found == m_slots.end() ? 0 : found->second.revision;
            if (m_alwaysConflict || base != current) {
                response = Response::json(409, "{}");
            } else {
                const QByteArray blob
                    = QByteArray::fromBase64(body.value(QStringLiteral("blob")).toString().toLatin1());
                m_slots[name] = {current + 1, blob};
                response = Response::json(200, revisionJson(current + 1));
            }
        } else {
            response = Response::json(405, "{}");
        }
    }
    // Comes last, so a held PUT has already changed its slot while the client still waits. The
    // reset makes the hold apply to one request only.
    if (m_holdMethod && *m_holdMethod == request.method) {
        response.held = true;
        m_holdMethod.reset();
    }
    return response;
}
