// The vault home screen's work per keystroke in the search field over a vault of 10,000 entries:
// the filter, the locale-aware case-insensitive search of title, user name and web address, and the
// update of the list's row model (removals, moves and insertions keyed by entry). One iteration is
// one keystroke of a user typing a search and deleting it again; a frame at 60 Hz is 16 ms.
// Also what opening the vault and an entry change add: folding the searchable fields.
#include "Query/EntryQuery.h"
#include "Views/Vault/EntryRowModel.h"

#include <QLocale>
#include <QStringList>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <random>

namespace {
constexpr int vaultSize = 10'000;

QList<VaultEntry> sampleVault()
{
    // Fixed seed: every run searches the same vault.
    std::mt19937 random(20250615);
    const QStringList services {QStringLiteral("GitHub"),      QStringLiteral("Gmail"),   QStringLiteral("微信"),
                                QStringLiteral("中国银行"),    QStringLiteral("Steam"),   QStringLiteral("Café Rouge"),
                                QStringLiteral("Amazon"),      QStringLiteral("支付宝"),  QStringLiteral("Dropbox"),
                                QStringLiteral("Ärztekammer"), QStringLiteral("Netflix"), QStringLiteral("淘宝")};
    QList<VaultEntry> entries;
    entries.reserve(vaultSize);
    for (int i = 0; i < vaultSize; ++i) {
        const QString &service = services[qsizetype(random() % std::uint32_t(services.size()))];
        VaultEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = QStringLiteral("%1 %2").arg(service).arg(i);
        entry.username = QStringLiteral("user.%1@example.com").arg(random() % 5000);
        entry.password = QStringLiteral("xK9#mP2$vL7&qR4!%1").arg(i);
        entry.url = QStringLiteral("https://login.site%1.example.com/").arg(i);
        entry.notes = i % 3 == 0 ? QStringLiteral("Recovery codes are in the safe.") : QString();
        if (i % 5 == 0)
            entry.totpSecret = QStringLiteral("JBSWY3DPEHPK3PXP");
        entry.isFavorite = i % 7 == 0;
        entries.append(entry);
    }
    return entries;
}

// Typing a search letter by letter and deleting it again.
QStringList keystrokes(const QString &word)
{
    QStringList texts;
    for (qsizetype n = 0; n <= word.size(); ++n)
        texts.append(word.first(n));
    for (qsizetype n = word.size() - 1; n > 0; --n)
        texts.append(word.first(n));
    return texts;
}

void typeSearch(benchmark::State &state, const QString &word, EntryFilter filter)
{
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    EntryQuery search;
    search.setEntries(sampleVault());
    EntryRowModel rows;
    rows.setEntries(search.filtered(filter, QString()));
    const QStringList texts = keystrokes(word);
    qsizetype next = 0;
    for (auto _ : state) {
        rows.setEntries(search.filtered(filter, texts[next]));
        benchmark::DoNotOptimize(rows.rowCount());
        next = (next + 1) % texts.size();
    }
}

void BM_KeystrokeLatin(benchmark::State &state)
{
    typeSearch(state, QStringLiteral("gmail 12"), EntryFilter::all);
}

void BM_KeystrokeAccented(benchmark::State &state)
{
    typeSearch(state, QStringLiteral("CAFÉ"), EntryFilter::all);
}

void BM_KeystrokeChinese(benchmark::State &state)
{
    typeSearch(state, QStringLiteral("中国银行"), EntryFilter::all);
}

void BM_KeystrokeInFavourites(benchmark::State &state)
{
    typeSearch(state, QStringLiteral("example"), EntryFilter::favorites);
}

// What opening the vault costs the list: every entry's searchable fields folded once.
void BM_FoldWholeVault(benchmark::State &state)
{
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    const QList<VaultEntry> entries = sampleVault();
    for (auto _ : state) {
        EntryQuery search;
        search.setEntries(entries);
        benchmark::DoNotOptimize(search.entries().size());
    }
}

// What an edit adds before the list is filtered again: the manager's new list differs in one
// entry's title, and only that entry is folded anew.
void BM_FoldAfterEntryChange(benchmark::State &state)
{
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    const QList<VaultEntry> before = sampleVault();
    QList<VaultEntry> after = before;
    after[vaultSize / 2].title += QStringLiteral(" (edited)");
    EntryQuery search;
    search.setEntries(before);
    bool edited = false;
    for (auto _ : state) {
        edited = !edited;
        search.setEntries(edited ? after : before);
        benchmark::DoNotOptimize(search.entries().size());
    }
}
} // namespace

BENCHMARK(BM_KeystrokeLatin)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_KeystrokeAccented)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_KeystrokeChinese)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_KeystrokeInFavourites)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FoldWholeVault)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FoldAfterEntryChange)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
