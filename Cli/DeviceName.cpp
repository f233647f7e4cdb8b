/*
 * Works out this machine's display name by trying sources in turn: a parsed line of the
 * machine-info file, the system host name, then a fixed word, so that current() never gives an
 * empty name.
 */
#include "DeviceName.h"

#include <QFile>
#include <QSysInfo>

namespace DeviceName {

QString prettyHostName(QStringView machineInfo)
{
    constexpr QStringView key = u"PRETTY_HOSTNAME=";
    for (QStringView line : machineInfo.split(u'\n')) {
        line = line.trimmed();
        if (!line.startsWith(key))
            continue;
        QStringView value = line.mid(key.size());
        QString result;
        QChar quote;
        for (qsizetype i = 0; i < value.size(); ++i) {
            const QChar c = value[i];
            if (quote.isNull() && (c == u'"' || c == u'\'')) {
                quote = c;
            } else if (!quote.isNull() && c == quote) {
                // Closing a quote does not end the value, so quoted and bare parts can be mixed:
                // "My "'PC' gives My PC.
                quote = QChar();
            } else if (c == u'\\' && quote != u'\'' && i + 1 < value.size()) {
                // A backslash keeps the next character as it is, even a quote: "Ann\"s" gives
                // Ann"s. Inside single quotes, or as the last character, it is ordinary text.
                result += value[++i];
            } else {
                result += c;
            }
        }
        return result.trimmed();
    }
    return {};
}

QString current()
{
    QFile file(QStringLiteral("/etc/machine-info"));
    if (file.open(QIODevice::ReadOnly)) {
        const QString pretty = prettyHostName(QString::fromUtf8(file.read(64 * 1024)));
        if (!pretty.isEmpty())
            return pretty;
    }
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("电脑") : host;
}

} // namespace DeviceName
