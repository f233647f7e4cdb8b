#include "Platform/SystemInfo.h"

#include <QFile>
#include <QList>
#include <QSysInfo>

namespace {

// Undoes the shell-style quoting systemd writes: '...' literally, "..." with backslash escapes,
// an unquoted value with backslash escapes.
QString unquote(QByteArrayView raw)
{
    QByteArray value;
    char quote = 0;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                value.append(c);
        } else if (c == '\\' && i + 1 < raw.size()) {
            value.append(raw[++i]);
        } else if (quote == '"' && c == '"') {
            quote = 0;
        } else if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else {
            value.append(c);
        }
    }
    return QString::fromUtf8(value);
}

} // namespace

std::optional<QString> SystemInfo::prettyHostName(QByteArrayView machineInfo)
{
    constexpr QByteArrayView key = "PRETTY_HOSTNAME=";
    std::optional<QString> found;
    for (const QByteArray &line : machineInfo.toByteArray().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith(key))
            continue;
        // A later assignment wins, as it would when the file is sourced.
        found = unquote(QByteArrayView(trimmed).sliced(key.size()));
    }
    if (!found || found->trimmed().isEmpty())
        return std::nullopt;
    return found;
}

QString SystemInfo::deviceName(const QString &machineInfoFile, const QString &hostName)
{
    QFile file(machineInfoFile);
    if (file.open(QIODevice::ReadOnly)) {
        // The file holds a few short lines; more than this is not a machine-info file.
        if (auto pretty = prettyHostName(file.read(64 * 1024)))
            return *pretty;
    }
    if (!hostName.trimmed().isEmpty())
        return hostName;
    return fallbackDeviceName.toString();
}

QString SystemInfo::deviceName()
{
    return deviceName(machineInfoPath.toString(), QSysInfo::machineHostName());
}
