/*
 * Holds a time as seconds since 1970 in a double and converts it to and from QDateTime and a fixed
 * 20-character UTC text. Writing floors to a whole second, splits it into days and second of day,
 * and turns the days into a date with civilFromDays(). Reading checks the layout and ranges, then
 * goes back through daysFromCivil(). The two calendar functions must stay exact inverses, or dates
 * would shift each time they are saved and loaded.
 */
#include "Models/Timestamp.h"

#include <chrono>
#include <cmath>
#include <cstdint>

namespace {
// Days since 1970-01-01 for a proleptic Gregorian date, and back (H. Hinnant's civil calendar algorithms).
// Hand-rolled because formatting thousands of dates per payload through QDateTime dominates a save.
constexpr std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before. For 1970-01-01 the year becomes 1969, so era is 4, yearOfEra 369, dayOfYear
    // 306 and dayOfEra 135080; 4 * 146097 + 135080 - 719468 = 0.
    year -= month <= 2;
    // Integer division truncates toward zero, so negative years are shifted first to round down:
    // year -1 falls in era -1, as year 399 of it.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct CivilDate
{
    std::int64_t year;
    unsigned month;
    unsigned day;
};

constexpr CivilDate civilFromDays(std::int64_t days)
{
    // Moves the origin to 0000-03-01, the start of an era of 146097 days, or 400 years.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives the year.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    // mp counts months from March as 0, so 10 and 11 are January and February, which also add one
    // to the year below.
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

constexpr bool isLeapYear(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr unsigned daysInMonth(std::int64_t year, unsigned month)
{
    constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

// Years 0000 to 9999 are all the four-digit form can say.
constexpr double earliestWritable = -62167219200.0; // 0000-01-01T00:00:00Z
constexpr double latestWritable = 253402300799.0; // 9999-12-31T23:59:59Z

// Fills from the right and pads with zeros: 7 at width 2 gives "07". Digits beyond the width are
// dropped, so the value must fit.
void appendDigits(char *out, unsigned value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
}
} // namespace

Timestamp Timestamp::now()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return Timestamp {std::chrono::duration<double>(sinceEpoch).count()};
}

Timestamp Timestamp::fromDateTime(const QDateTime &dateTime)
{
    return Timestamp {double(dateTime.toMSecsSinceEpoch()) / 1000.0};
}

QDateTime Timestamp::toDateTime() const
{
    // Rounds to the nearest millisecond, because a decimal fraction held in a double can land just
    // below the intended value.
    return QDateTime::fromMSecsSinceEpoch(std::llround(secondsSinceEpoch * 1000.0), Qt::UTC);
}

Timestamp Timestamp::wholeSeconds() const
{
    // Floors as writeIso() does, so times before 1970 also move to the earlier second: -0.5
    // becomes -1.
    return Timestamp {std::floor(secondsSinceEpoch)};
}

namespace {
// Fills all 20 characters and adds no terminating NUL, so callers must pass the length on.
void writeIso(double secondsSinceEpoch, char (&text)[20])
{
    double seconds = std::floor(secondsSinceEpoch);
    // Clamping keeps the year within four digits and the cast below defined. NaN and the
    // infinities take the earliest time.
    if (!std::isfinite(seconds) || seconds < earliestWritable)
        seconds = earliestWritable;
    else if (seconds > latestWritable)
        seconds = latestWritable;
    const auto whole = static_cast<std::int64_t>(seconds);
    std::int64_t days = whole / 86400;
    std::int64_t secondOfDay = whole % 86400;
    // Remainders of negative times are negative. For -1 the day is 0 and the remainder -1,
    // corrected to day -1 and second 86399: 1969-12-31T23:59:59Z.
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    const CivilDate date = civilFromDays(days);
    appendDigits(text, unsigned(date.year), 4);
    text[4] = '-';
    appendDigits(text + 5, date.month, 2);
    text[7] = '-';
    appendDigits(text + 8, date.day, 2);
    text[10] = 'T';
    appendDigits(text + 11, unsigned(secondOfDay / 3600), 2);
    text[13] = ':';
    appendDigits(text + 14, unsigned(secondOfDay / 60 % 60), 2);
    text[16] = ':';
    appendDigits(text + 17, unsigned(secondOfDay % 60), 2);
    text[19] = 'Z';
}
} // namespace

QString Timestamp::toIsoString() const
{
    char text[20];
    writeIso(secondsSinceEpoch, text);
    return QString::fromLatin1(text, 20);
}

void Timestamp::appendIsoString(QByteArray &out) const
{
    char text[20];
    writeIso(secondsSinceEpoch, text);
    out.append(text, 20);
}

std::optional<Timestamp> Timestamp::fromIsoString(QStringView text)
{
    // Fixing the length first makes every index below valid; it also refuses fractional seconds
    // and numeric zone offsets.
    if (text.size() != 20)
        return std::nullopt;
    auto digits = [&](int from, int count, unsigned &out) {
        out = 0;
        for (int i = from; i < from + count; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9')
                return false;
            out = out * 10 + unsigned(c - u'0');
        }
        return true;
    };
    unsigned year, month, day, hour, minute, second;
    if (!digits(0, 4, year) || text[4] != u'-' || !digits(5, 2, month) || text[7] != u'-' || !digits(8, 2, day)
        || text[10] != u'T' || !digits(11, 2, hour) || text[13] != u':' || !digits(14, 2, minute) || text[16] != u':'
        || !digits(17, 2, second) || text[19] != u'Z')
        return std::nullopt;
    // The month must be checked before daysInMonth() uses it as an array index. A leap second,
    // written as 60, is refused.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const std::int64_t days = daysFromCivil(year, month, day);
    // 1970-01-02T00:00:01Z is day 1, giving 86400 + 1 = 86401.
    return Timestamp {double(days * 86400 + hour * 3600 + minute * 60 + second)};
}
