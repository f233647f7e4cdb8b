/*
 * Builds made-up vault entries from random draws over the caller's catalogue. generateEntries
 * shuffles the services, draws how many to use and passes them from the front of the shuffled
 * order to makeEntry, which draws the details of one entry. Each draw is checked before its value
 * is used, and the first failure ends the call with an error, discarding the entries made so far.
 */
#include "Generator/DecoyVaultFactory.h"

#include "Generator/PasswordGenerator.h"
#include "Generator/SecureDraw.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace DecoyVaultFactory {

namespace {

constexpr double secondsPerDay = 86'400;
constexpr std::uint64_t minimumCount = 8;
constexpr std::uint64_t extraCountChoices = 6; // 8 to 13 entries

std::expected<VaultEntry, GeneratorError> makeEntry(const Service &service, const QStringList &noteTexts,
                                                    qsizetype position, Timestamp now, const RandomSource &random)
{
    constexpr auto failed = std::unexpected(GeneratorError::randomSourceFailed);

    const auto ageInDays = SecureDraw::real(30, 1'400, random);
    if (!ageInDays)
        return failed;
    const Timestamp createdAt = now.addingSeconds(-*ageInDays * secondsPerDay);

    const auto updated = SecureDraw::coin(random);
    // This tests whether a coin was drawn at all; how it fell is *updated, read below. Mixing the
    // two up would turn about half of the calls into failures.
    if (!updated)
        return failed;
    Timestamp updatedAt = createdAt;
    // The 60-day floor keeps the range in order and the change in the past: for an account 100
    // days old the offset lies between 1 and 80 days, so the last change is at least 20 days
    // before now.
    if (*updated && *ageInDays > 60) {
        const auto offset = SecureDraw::real(secondsPerDay, *ageInDays * secondsPerDay * 0.8, random);
        if (!offset)
            return failed;
        updatedAt = createdAt.addingSeconds(*offset);
    }

    // Older accounts get shorter passwords, as people made them back then.
    const bool isOld = *ageInDays > 700;
    // index excludes its bound, so older accounts get 8 + 0..3 = 8 to 11 characters and newer ones
    // 12 + 0..6 = 12 to 18.
    const auto extraLength = SecureDraw::index(isOld ? 4 : 7, random);
    if (!extraLength)
        return failed;
    const qint64 length = (isOld ? 8 : 12) + static_cast<qint64>(*extraLength);

    QString username = u"user"_s;
    if (!service.usernamePool.isEmpty()) {
        const auto choice = SecureDraw::index(static_cast<std::uint64_t>(service.usernamePool.size()), random);
        if (!choice)
            return failed;
        username = service.usernamePool.at(static_cast<qsizetype>(*choice));
    }

    QString notes;
    const auto noteRoll = SecureDraw::index(5, random);
    if (!noteRoll)
        return failed;
    if (*noteRoll == 0 && !noteTexts.isEmpty()) {
        const auto choice = SecureDraw::index(static_cast<std::uint64_t>(noteTexts.size()), random);
        if (!choice)
            return failed;
        notes = noteTexts.at(static_cast<qsizetype>(*choice));
    }

    PasswordGenerator::Options options;
    options.length = length;
    options.includeSymbols = !isOld;
    options.excludeAmbiguous = true;
    auto password = PasswordGenerator().generate(options, random);
    if (!password)
        return std::unexpected(password.error());

    const auto id = SecureDraw::uuid(random);
    if (!id)
        return failed;

    VaultEntry entry;
    entry.id = *id;
    entry.title = service.title;
    entry.username = username;
    entry.password = std::move(*password);
    entry.url = service.url;
    entry.notes = notes;
    entry.isFavorite = position < 2;
    entry.createdAt = createdAt;
    entry.updatedAt = updatedAt;
    return entry;
}

} // namespace

std::expected<QList<VaultEntry>, GeneratorError> generateEntries(Timestamp now, const Catalogue &catalogue,
                                                                 const RandomSource &random)
{
    std::vector<const Service *> shuffled;
    shuffled.reserve(static_cast<std::size_t>(catalogue.services.size()));
    // The loop variable must stay a reference: the pointers go to the catalogue's own elements and
    // are used until the last entry is made.
    for (const Service &service : catalogue.services)
        shuffled.push_back(&service);
    if (!SecureDraw::shuffle(shuffled, random))
        return std::unexpected(GeneratorError::randomSourceFailed);

    const auto extra = SecureDraw::index(extraCountChoices, random);
    if (!extra)
        return std::unexpected(GeneratorError::randomSourceFailed);
    // A small catalogue caps the list: a drawn 8 + 5 = 13 with ten services gives 10 entries, and
    // an empty catalogue gives an empty list, not an error.
    const auto count = static_cast<qsizetype>(std::min<std::uint64_t>(minimumCount + *extra, shuffled.size()));

    QList<VaultEntry> entries;
    entries.reserve(count);
    for (qsizetype position = 0; position < count; ++position) {
        auto entry = makeEntry(*shuffled[static_cast<std::size_t>(position)], catalogue.notes, position, now, random);
        if (!entry)
            return std::unexpected(entry.error());
        entries.append(std::move(*entry));
    }
    return entries;
}

} // namespace DecoyVaultFactory
