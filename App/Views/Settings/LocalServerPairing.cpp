/*
 * Turns two files in a home folder into a bearer token and a certificate fingerprint. read takes
 * the config first and the certificate second and stops at the first failure, so its error names
 * the earliest step that went wrong. firstCertificate cuts one PEM block down to DER bytes, which
 * read then hashes. No state is kept between calls.
 */
#include "Views/Settings/LocalServerPairing.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace LocalServerPairing {

namespace {

constexpr QStringView beginMarker = u"-----BEGIN CERTIFICATE-----";
constexpr QStringView endMarker = u"-----END CERTIFICATE-----";

std::optional<QByteArray> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll has no failure value of its own, so the error is asked for separately. An empty file
    // is a valid, empty result.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

bool isBase64Character(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+' || u == u'/';
}

// Standard Base64 with its padding and nothing else: Qt's decoder alone would accept a missing pad.
std::optional<QByteArray> decodePaddedBase64(const QString &text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    // At most two pads count: "TQ==" gives 2, while in "A===" the third "=" from the end stays in
    // the checked part and is refused.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == u'=')
        ++padding;
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        if (!isBase64Character(text[i]))
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

std::expected<QByteArray, PairingError> firstCertificate(QStringView pem)
{
    const qsizetype begin = pem.indexOf(beginMarker);
    const qsizetype end = pem.indexOf(endMarker);
    // Begin 0 and end 93 leave a body of 93 - 0 - 27 = 66 characters. An end marker that comes
    // before the begin marker is done would make that length negative, which sliced does not
    // accept.
    if (begin < 0 || end < 0 || end < begin + beginMarker.size())
        return std::unexpected(PairingError::certificateMarkersMissing);
    const QStringView body = pem.sliced(begin + beginMarker.size(), end - begin - beginMarker.size());
    QString base64;
    base64.reserve(body.size());
    for (const QChar c : body) {
        if (!c.isSpace())
            base64.append(c);
    }
    auto der = decodePaddedBase64(base64);
    if (!der)
        return std::unexpected(PairingError::certificateNotBase64);
    return *der;
}

std::expected<ServerCredentials, PairingError> read(const QString &homeFolder)
{
    const QDir folder(QDir(homeFolder).filePath(folderName.toString()));

    const auto config = readFile(folder.filePath(configFileName.toString()));
    if (!config)
        return std::unexpected(PairingError::configUnreadable);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(*config, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return std::unexpected(PairingError::configNotJson);
    // JSON that parses but is no object, such as an array, becomes a null value here and so ends
    // as tokenMissing, not configNotJson.
    const QJsonValue token = document.isObject() ? document.object().value(QLatin1String("token")) : QJsonValue();
    if (!token.isString() || token.toString().isEmpty())
        return std::unexpected(PairingError::tokenMissing);

    const auto certificateBytes = readFile(folder.filePath(certificateFileName.toString()));
    if (!certificateBytes)
        return std::unexpected(PairingError::certificateUnreadable);
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString pem = utf8.decode(*certificateBytes);
    if (utf8.hasError())
        return std::unexpected(PairingError::certificateUnreadable);

    const auto der = firstCertificate(pem);
    if (!der)
        return std::unexpected(der.error());
    // The hash covers the decoded DER, so the line wrapping of the PEM text has no effect on it.
    const QString fingerprint = QString::fromLatin1(QCryptographicHash::hash(*der, QCryptographicHash::Sha256).toHex());
    return ServerCredentials {token.toString(), fingerprint};
}

} // namespace LocalServerPairing
