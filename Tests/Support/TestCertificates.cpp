/*
 * Runs the openssl command to make elliptic-curve certificates for local test servers, then loads
 * the written PEM files back as Qt objects. Both factories go the same way: build paths in the
 * caller's folder, run openssl, and pass the results through readBack, so a certificate they
 * return has been parsed together with its key. The files stay on disk, so the folder has to
 * outlive any use of the returned paths.
 */
#include "TestCertificates.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtDebug>

namespace {

// -nodes leaves the key file unencrypted; otherwise openssl would want a passphrase and readBack,
// which passes none, could not load the key. The key type has to stay in step with QSsl::Ec in
// readBack.
const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                           QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
// Used both as an -addext value and as the first line of leaf.ext, so it must stay valid in either
// place.
const QString subjectAltName = QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost");

// Succeeds only when openssl ends normally with exit code 0 within 60000 ms. A program that cannot
// be started fails here too, because waitForFinished then returns false.
bool runOpenssl(const QStringList &arguments)
{
    QProcess process;
    // Brings what openssl prints on stderr into readAll, so the warning below shows its reason.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << "openssl" << arguments << "failed:" << process.errorString() << process.readAll();
        return false;
    }
    return true;
}

std::optional<TestCertificate> readBack(const QString &certificatePath, const QString &keyPath)
{
    QFile certificateFile(certificatePath);
    QFile keyFile(keyPath);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        qWarning() << "cannot read" << certificatePath << keyPath;
        return std::nullopt;
    }
    TestCertificate result {QSslCertificate(certificateFile.readAll(), QSsl::Pem),
                            QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem), certificatePath, keyPath};
    // The Qt constructors report no parse error; a null object is the sign that the PEM text was
    // not understood.
    if (result.certificate.isNull() || result.key.isNull()) {
        qWarning() << "openssl wrote an unreadable certificate or key" << certificatePath;
        return std::nullopt;
    }
    return result;
}

} // namespace

// Hashes the DER form, so line breaks and other PEM text around the certificate do not affect the
// value.
QString TestCertificate::fingerprint() const
{
    return QString::fromLatin1(QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256).toHex());
}

// The name picks the files: "server" gives server.pem and server.key, so two certificates in one
// folder need different names.
std::optional<TestCertificate> TestCertificates::selfSigned(const QString &directory, const QString &name)
{
    const QDir dir(directory);
    const QString certificatePath = dir.filePath(name + QStringLiteral(".pem"));
    const QString keyPath = dir.filePath(name + QStringLiteral(".key"));
    if (!runOpenssl(QStringList {QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
                    + QStringList {QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath,
                                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), subjectAltName}))
        return std::nullopt;
    return readBack(certificatePath, keyPath);
}

// The file names are fixed, so a second call in the same folder replaces the first pair.
std::optional<TestCertificates::AuthorityAndLeaf> TestCertificates::authorityAndLeaf(const QString &directory)
{
    const QDir dir(directory);
    const QString authorityPath = dir.filePath(QStringLiteral("authority.pem"));
    const QString authorityKeyPath = dir.filePath(QStringLiteral("authority.key"));
    const QString leafPath = dir.filePath(QStringLiteral("leaf.pem"));
    const QString leafKeyPath = dir.filePath(QStringLiteral("leaf.key"));
    const QString requestPath = dir.filePath(QStringLiteral("leaf.csr"));
    const QString extensionsPath = dir.filePath(QStringLiteral("leaf.ext"));

    QFile extensions(extensionsPath);
    if (!extensions.open(QIODevice::WriteOnly)
        || extensions.write(subjectAltName.toLatin1()
                            + "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                              "extendedKeyUsage=serverAuth\n")
            < 0)
        return std::nullopt;
    // Closing flushes the buffered text to disk, where the third openssl call reads it.
    extensions.close();

    // The order matters, and && stops at the first failure: make the self-signed authority, make
    // the leaf's key and signing request, then sign that request with the authority's key. The
    // leaf's extensions come from leaf.ext at signing, as the request is made without them.
    const bool generated
        = runOpenssl(QStringList {QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
                     + QStringList {QStringLiteral("-keyout"), authorityKeyPath, QStringLiteral("-out"), authorityPath,
                                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                    QStringLiteral("/CN=Vellumor Test Authority"), QStringLiteral("-addext"),
                                    QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")})
        && runOpenssl(QStringList {QStringLiteral("req"), QStringLiteral("-new")} + ecKey
                      + QStringList {QStringLiteral("-keyout"), leafKeyPath, QStringLiteral("-out"), requestPath,
                                     QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")})
        && runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), requestPath,
                       QStringLiteral("-CA"), authorityPath, QStringLiteral("-CAkey"), authorityKeyPath,
                       QStringLiteral("-set_serial"), QStringLiteral("2"), QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-extfile"), extensionsPath, QStringLiteral("-out"), leafPath});
    if (!generated)
        return std::nullopt;
    auto authority = readBack(authorityPath, authorityKeyPath);
    auto leaf = readBack(leafPath, leafKeyPath);
    if (!authority || !leaf)
        return std::nullopt;
    return AuthorityAndLeaf {*authority, *leaf};
}
