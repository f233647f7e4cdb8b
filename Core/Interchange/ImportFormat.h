#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

enum class ImportFormat {
    automatic, // detected from the content
    kdbx,
    keepassXml,
    keepassCsv,
    bitwardenJson,
    bitwardenCsv,
    browserCsv, // Chromium-based browsers and Firefox
};

namespace ImportFormats {
// The format the content looks like, or automatic when it matches none.
ImportFormat detect(QByteArrayView content);
// Command-line names: "auto", "kdbx", "keepass-xml", "keepass-csv", "bitwarden-json", "bitwarden-csv", "browser-csv".
std::optional<ImportFormat> fromName(QStringView name);
QString name(ImportFormat format);
} // namespace ImportFormats
