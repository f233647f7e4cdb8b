#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

// Server trust for the sync connections: a server is trusted exactly when the first certificate it presents
// (the leaf) has the pinned SHA-256 fingerprint. Nothing else is checked, neither the system's authorities nor
// host names nor validity dates, because the sync server runs with a self-signed certificate of its own.
// Without a pin no server is trusted at all.
//
// Immutable after construction, so one instance serves any number of connections on any thread.
class CertPinningDelegate
{
public:
    // The pin as the user gave it: upper or lower case, with or without ":" between the bytes. Absent: no pin.
    explicit CertPinningDelegate(std::optional<QString> pinnedSHA256);

    const std::optional<QString> &pinnedSHA256() const { return m_pinnedSHA256; }

    // SHA-256 of the certificate's DER bytes as 64 lower-case hexadecimal digits.
    static QString fingerprint(const QSslCertificate &certificate);
    // Fingerprint of the chain's first certificate; nullopt for an empty chain or an unreadable certificate.
    static std::optional<QString> leafFingerprint(const QList<QSslCertificate> &chain);

    // Whether a server presenting this chain is trusted under the pin. The pin is compared after lower-casing
    // it and removing every ":"; any other character (blanks included) stays and makes the comparison fail.
    bool trusts(const QList<QSslCertificate> &chain) const;

    // Puts every request of this (per-request) manager under the pin: certificate errors are ignored only for a
    // matching leaf, and a connection whose leaf does not match is aborted once the handshake is done, before
    // any byte of the request (token, body) is written. Call before the manager sends anything.
    void guard(QNetworkAccessManager &manager) const;

    static constexpr std::chrono::milliseconds probeTimeout {8000};

    // Connects once to the server of baseURL, reads the fingerprint of the leaf certificate it presents and
    // abandons the connection before the handshake is used: no HTTP request and no token is ever sent.
    // `completion` is called exactly once, later, on the calling thread (which needs an event loop), with the
    // fingerprint or with nullopt when none could be read within probeTimeout: port closed, server not speaking
    // TLS, server silent, an address that is not https.
    static void probeFingerprint(const QUrl &baseURL, std::function<void(std::optional<QString>)> completion);

private:
    static bool matches(const std::optional<QString> &normalisedPin, const QList<QSslCertificate> &chain);

    std::optional<QString> m_pinnedSHA256;
    std::optional<QString> m_normalisedPin;
};
