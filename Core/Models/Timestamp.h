#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <compare>
#include <optional>

// A point in time with sub-second precision: seconds since 1970-01-01T00:00:00Z as a double.
// Stored records carry whole seconds only (see toIsoString / fromIsoString).
struct Timestamp
{
    double secondsSinceEpoch = 0;

    static Timestamp now();
    static constexpr Timestamp fromSeconds(double seconds) { return Timestamp {seconds}; }
    static Timestamp fromDateTime(const QDateTime &dateTime);
    QDateTime toDateTime() const;

    // ISO 8601 in UTC with "Z" and whole seconds, e.g. 2024-03-05T08:09:10Z; a fraction is dropped (floor).
    QString toIsoString() const;
    void appendIsoString(QByteArray &out) const;
    // Accepts exactly that form (no fraction, no offset); anything else gives nullopt.
    static std::optional<Timestamp> fromIsoString(QStringView text);

    Timestamp wholeSeconds() const;
    Timestamp addingSeconds(double seconds) const { return Timestamp {secondsSinceEpoch + seconds}; }

    friend constexpr auto operator<=>(const Timestamp &, const Timestamp &) = default;
    friend constexpr bool operator==(const Timestamp &, const Timestamp &) = default;
};
