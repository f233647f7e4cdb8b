#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <expected>

// Reads what the sync server's install script leaves in ".vellumor-server" in the user's home
// folder when the server runs on this computer: the bearer token from "config.json" and the
// fingerprint of the server's certificate from "cert.pem". Only the first certificate of
// "cert.pem" counts: it is the server's own, the one the pinning checks.
namespace LocalServerPairing {

inline constexpr QStringView folderName = u".vellumor-server";
inline constexpr QStringView configFileName = u"config.json";
inline constexpr QStringView certificateFileName = u"cert.pem";
// The server always listens here when it runs on this computer.
inline constexpr QStringView serverAddress = u"https://127.0.0.1:8484";

enum class PairingError {
    configUnreadable, // config.json is missing or cannot be read
    configNotJson, // config.json is not JSON
    tokenMissing, // no non-empty string "token" at the top level of config.json
    certificateUnreadable, // cert.pem is missing, cannot be read or is not UTF-8 text
    certificateMarkersMissing, // no BEGIN/END CERTIFICATE pair in order
    certificateNotBase64, // the first block is not padded standard Base64
};

struct ServerCredentials
{
    QString token; // as written in config.json
    QString fingerprint; // SHA-256 of the certificate's DER bytes, 64 lower-case hex digits
};

[[nodiscard]] std::expected<ServerCredentials, PairingError> read(const QString &homeFolder);

// The DER bytes of the first certificate block of a PEM text, decoded strictly.
[[nodiscard]] std::expected<QByteArray, PairingError> firstCertificate(QStringView pem);

} // namespace LocalServerPairing
