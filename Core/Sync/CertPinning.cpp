#include "Sync/CertPinning.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <memory>

CertPinningDelegate::CertPinningDelegate(std::optional<QString> pinnedSHA256)
    : m_pinnedSHA256(std::move(pinnedSHA256))
{
    if (m_pinnedSHA256)
        m_normalisedPin = m_pinnedSHA256->toLower().remove(QLatin1Char(':'));
}

QString CertPinningDelegate::fingerprint(const QSslCertificate &certificate)
{
    return QString::fromLatin1(QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256).toHex());
}

std::optional<QString> CertPinningDelegate::leafFingerprint(const QList<QSslCertificate> &chain)
{
    if (chain.isEmpty() || chain.first().isNull())
        return std::nullopt;
    return fingerprint(chain.first());
}

bool CertPinningDelegate::matches(const std::optional<QString> &normalisedPin, const QList<QSslCertificate> &chain)
{
    if (!normalisedPin)
        return false;
    const std::optional<QString> leaf = leafFingerprint(chain);
    return leaf && *leaf == *normalisedPin;
}

bool CertPinningDelegate::trusts(const QList<QSslCertificate> &chain) const
{
    return matches(m_normalisedPin, chain);
}

void CertPinningDelegate::guard(QNetworkAccessManager &manager) const
{
    // The lambdas keep their own copy of the pin: the manager may outlive this delegate.
    QObject::connect(&manager, &QNetworkAccessManager::sslErrors, &manager,
                     [pin = m_normalisedPin](QNetworkReply *reply, const QList<QSslError> &) {
                         if (matches(pin, reply->sslConfiguration().peerCertificateChain()))
                             reply->ignoreSslErrors();
                     });
    // A certificate the system trusts raises no sslErrors at all, so the pin is checked again here. The network
    // thread waits for this handler, so aborting here stops the reply before the request is written.
    QObject::connect(&manager, &QNetworkAccessManager::encrypted, &manager,
                     [pin = m_normalisedPin](QNetworkReply *reply) {
                         if (!matches(pin, reply->sslConfiguration().peerCertificateChain()))
                             reply->abort();
                     });
}

namespace {

// One probe: the socket, its time limit and the guard that keeps the report single. It lives until the socket
// is deleted, which happens right after the report.
struct Probe
{
    std::function<void(std::optional<QString>)> completion;
    QSslSocket *socket = nullptr;
    QTimer *timer = nullptr; // child of the socket
    bool fired = false;

    void finish(std::optional<QString> result)
    {
        if (fired)
            return;
        fired = true;
        timer->stop();
        // Disconnect first: abort() emits signals of its own, which must not reach this probe again.
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        socket->abort();
        socket->deleteLater();
        const auto report = std::move(completion);
        report(std::move(result));
    }
};

} // namespace

void CertPinningDelegate::probeFingerprint(const QUrl &baseURL, std::function<void(std::optional<QString>)> completion)
{
    if (baseURL.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || baseURL.host().isEmpty()) {
        // Nothing to connect to; still report later, as for every other probe.
        QTimer::singleShot(0, [completion = std::move(completion)] { completion(std::nullopt); });
        return;
    }

    auto probe = std::make_shared<Probe>();
    probe->completion = std::move(completion);
    probe->socket = new QSslSocket;
    QSslSocket *socket = probe->socket;

    auto *timer = new QTimer(socket);
    probe->timer = timer;
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, socket, [probe] { probe->finish(std::nullopt); });

    const auto reportLeaf = [probe] {
        probe->finish(leafFingerprint(probe->socket->peerCertificateChain()));
    };
    // An untrusted (self-signed) certificate ends the handshake in sslErrors, a trusted one in encrypted; the
    // probe reads the leaf either way and leaves without ever writing a byte of its own.
    QObject::connect(socket, &QSslSocket::sslErrors, socket, reportLeaf);
    QObject::connect(socket, &QSslSocket::encrypted, socket, reportLeaf);
    QObject::connect(socket, &QSslSocket::errorOccurred, socket, [probe] { probe->finish(std::nullopt); });
    QObject::connect(socket, &QSslSocket::disconnected, socket, [probe] { probe->finish(std::nullopt); });

    timer->start(probeTimeout);
    // Started from the event loop, so that even an immediate failure reports after this function has returned.
    QTimer::singleShot(0, socket, [socket, host = baseURL.host(), port = quint16(baseURL.port(443))] {
        socket->connectToHostEncrypted(host, port);
    });
}
