// Importing a 10,000-entry KeePass 4 database: key derivation, HMAC blocks, decryption, gzip, XML
// with protected values, mapping and the duplicate check. Bench/import-vs-keepassxc.sh compares it
// with keepassxc-cli reading the same file in the same run.
//
// VELLUMOR_IMPORT_BENCH_FILE names the database: written there (password "bench pass") when it does
// not exist yet, so that the script can hand the very same file to keepassxc-cli.
#include "Interchange/EntryExporter.h"
#include "Interchange/EntryImporter.h"

#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

namespace {
const QString password = QStringLiteral("bench pass");
constexpr int entryCount = 10'000;

QList<VaultEntry> sampleEntries()
{
    QList<VaultEntry> entries;
    for (int i = 0; i < entryCount; ++i) {
        VaultEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = QStringLiteral("站点 %1").arg(i);
        entry.username = QStringLiteral("user%1@example.com").arg(i);
        entry.password = QStringLiteral("pw-%1-%2").arg(i).arg(QString::number(i * 7919, 36));
        entry.url = QStringLiteral("https://site%1.example.com/login").arg(i);
        entry.notes = i % 3 == 0 ? QStringLiteral("备注第一行\nsecond line %1").arg(i) : QString();
        if (i % 10 == 0)
            entry.totpSecret = QStringLiteral("JBSWY3DPEHPK3PXP");
        entry.isFavorite = i % 50 == 0;
        entry.createdAt = Timestamp::fromSeconds(1'600'000'000 + i);
        entry.updatedAt = Timestamp::fromSeconds(1'700'000'000 + i);
        entries.append(entry);
    }
    return entries;
}

QByteArray benchDatabase()
{
    const QString path = qEnvironmentVariable("VELLUMOR_IMPORT_BENCH_FILE");
    if (!path.isEmpty()) {
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly))
            return existing.readAll();
    }
    // Argon2id as the export writes it by default (64 MiB, 2 lanes), at a fixed cost so runs compare.
    EntryExporter::KdbxOptions options;
    options.argon2Iterations = 10;
    auto database = EntryExporter::kdbx(sampleEntries(), password, options);
    if (!database)
        return {};
    if (!path.isEmpty() && !EntryExporter::writeFile(path, *database))
        return {};
    return *database;
}

void BM_ImportKdbx10k(benchmark::State &state)
{
    const QByteArray database = benchDatabase();
    if (database.isEmpty()) {
        state.SkipWithError("could not write the database");
        return;
    }
    KeePassCredentials credentials;
    credentials.password = password;
    for (auto _ : state) {
        auto batch = EntryImporter::parse(database, ImportFormat::automatic, credentials);
        if (!batch || batch->entries.size() != entryCount) {
            state.SkipWithError("import failed");
            return;
        }
        auto plan = EntryImporter::plan(*batch, {}, Timestamp::fromSeconds(1'750'000'000));
        benchmark::DoNotOptimize(plan);
    }
}
BENCHMARK(BM_ImportKdbx10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
} // namespace

BENCHMARK_MAIN();
