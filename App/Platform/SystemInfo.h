#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// What the application asks of the computer it runs on.
namespace SystemInfo {

inline constexpr QStringView machineInfoPath = u"/etc/machine-info";
inline constexpr QStringView fallbackDeviceName = u"电脑";

// The computer's user-visible name: PRETTY_HOSTNAME from the machine-info file, else the host name
// given, else "电脑" (computer). Stamped into the payloads this computer writes.
QString deviceName(const QString &machineInfoFile, const QString &hostName);
// The same with the system's own file and host name.
QString deviceName();

// PRETTY_HOSTNAME of machine-info text (environment-style KEY=VALUE lines, the value optionally
// in single or double quotes, backslash escapes inside double quotes); nullopt when absent or empty.
std::optional<QString> prettyHostName(QByteArrayView machineInfo);

} // namespace SystemInfo
