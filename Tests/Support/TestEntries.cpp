/*
 * Fills in vault entries and fixed ids for tests.
 */
#include "TestEntries.h"

namespace TestEntries {

VaultEntry make(const QString &title, double updatedAt, const QUuid &id)
{
    VaultEntry entry;
    entry.id = id;
    entry.title = title;
    entry.username = QStringLiteral("user@example.com");
    entry.password = QStringLiteral("correct horse battery staple");
    entry.url = QStringLiteral("https://example.com/login");
    entry.notes = QString();
    entry.isFavorite = false;
    // Keeps creation before the update: 1'700'000'000 gives 1'699'999'000.
    entry.createdAt = Timestamp::fromSeconds(updatedAt - 1000);
    entry.updatedAt = Timestamp::fromSeconds(updatedAt);
    return entry;
}

QUuid idNumber(int number)
{
    // Pads to 12 decimal digits, so 7 ends the UUID in 000000000007.
    return QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0')));
}

} // namespace TestEntries
