#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <optional>

// A certificate with its private key, both also written as PEM files.
struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;
    QString certificatePath;
    QString keyPath;

    // SHA-256 of the DER bytes, 64 lower-case hex digits.
    QString fingerprint() const;
};

// Generates throw-away certificates with the openssl command into a folder of the caller (a QTemporaryDir).
// Every certificate is valid for 127.0.0.1 and localhost. A failure is reported with qWarning and gives
// nullopt.
class TestCertificates
{
public:
    static std::optional<TestCertificate> selfSigned(const QString &directory,
                                                     const QString &name = QStringLiteral("server"));

    // An authority and a leaf it signed; a server presents chain() = leaf, then authority.
    struct AuthorityAndLeaf
    {
        TestCertificate authority;
        TestCertificate leaf;
        QList<QSslCertificate> chain() const { return {leaf.certificate, authority.certificate}; }
    };
    static std::optional<AuthorityAndLeaf> authorityAndLeaf(const QString &directory);
};
