/*
 * Formats every date and time through one fixed QLocale, so the system locale has no influence,
 * and builds the combined form from the other two formatters.
 */
#include "Views/Components/ChineseDates.h"

namespace ChineseDates {

QLocale locale()
{
    return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
}

QString longDate(const QDate &date)
{
    return locale().toString(date, QLocale::LongFormat);
}

QString longDateShortTime(const QDateTime &moment)
{
    return longDate(moment.date()) + u' ' + shortTime(moment.time());
}

QString shortTime(const QTime &time)
{
    return locale().toString(time, QStringLiteral("HH:mm"));
}

} // namespace ChineseDates
