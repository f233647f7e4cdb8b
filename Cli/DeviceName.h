#pragma once

#include <QString>

// The name this computer stamps into the payloads it writes, the same as the application's: the
// pretty host name (/etc/machine-info), else the host name, else "电脑" (computer).
namespace DeviceName {
QString current();
// The PRETTY_HOSTNAME value of a machine-info file's text (shell-style quoting undone), or empty.
QString prettyHostName(QStringView machineInfo);
} // namespace DeviceName
