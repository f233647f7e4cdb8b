#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>

// Dates and times as the screens show them. The interface speaks Chinese whatever the system locale
// is, so its dates do too: "2024年6月8日星期六", not "Saturday, 8 June 2024" under an English or C
// locale. Times are shown in the computer's time zone.
namespace ChineseDates {

// Simplified Chinese as written in mainland China.
QLocale locale();
// The long date without a time: "2024年6月8日星期六".
QString longDate(const QDate &date);
// The long date and the short time: "2024年6月8日星期六 14:05".
QString longDateShortTime(const QDateTime &moment);
// The short time without a date: "14:05".
QString shortTime(const QTime &time);

} // namespace ChineseDates
