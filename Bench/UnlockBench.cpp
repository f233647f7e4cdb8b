// What an unlock costs over the two vaults that setup makes, against one key-wrap-key derivation,
// and whether its time tells which vault (if any) the password opened.
//
// BM_UnlockComparison is the one to read: it measures a single derivation and the three kinds of
// unlock in rotating order within each round, so that load from other processes on the machine
// falls on all four alike, and reports medians over its rounds and their ratios as counters.

#include "BiometricEnrollmentQuery.h"
#include "Crypto/KeyDerivation.h"
#include "Storage/VaultStore.h"
#include "VaultManager.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {
const QString realPassword = QStringLiteral("real master password");
const QString decoyPassword = QStringLiteral("decoy master password");
const QString wrongPassword = QStringLiteral("not a master password");

// One folder with a real vault (empty) and a decoy vault (with sample entries), made once.
struct Vaults
{
    QTemporaryDir directory;
    std::shared_ptr<VaultStore> store;
    std::unique_ptr<VaultManager> manager;

    Vaults()
    {
        store = *VaultStore::open(directory.path());
        manager = std::make_unique<VaultManager>(store, QStringLiteral("Bench Mac"), BiometricEnrollmentQuery::none());
        QList<VaultEntry> samples;
        for (int i = 0; i < 12; ++i) {
            VaultEntry entry;
            entry.id = QUuid::createUuid();
            entry.title = QStringLiteral("Sample %1").arg(i);
            entry.username = QStringLiteral("someone%1@example.com").arg(i);
            entry.password = QStringLiteral("sample password %1").arg(i);
            samples.append(entry);
        }
        if (!QCoro::waitFor(manager->setup(realPassword, decoyPassword, samples)))
            std::fprintf(stderr, "setup failed\n");
    }
    static Vaults &shared()
    {
        static Vaults vaults;
        return vaults;
    }
};

double secondsOf(auto &&work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times one unlock; a successful one is locked again outside the timing.
double unlockSeconds(VaultManager &manager, const QString &password)
{
    bool opened = false;
    const double seconds = secondsOf([&] { opened = QCoro::waitFor(manager.unlock(password)).has_value(); });
    if (opened)
        manager.lock();
    return seconds;
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    return samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

void BM_KeyWrapKey(benchmark::State &state)
{
    const QByteArray salt(KeyDerivation::saltLength, '\x5a');
    for (auto _ : state)
        benchmark::DoNotOptimize(KeyDerivation::keyWrapKey(realPassword, salt, KeyDerivation::defaultIterations));
}
BENCHMARK(BM_KeyWrapKey)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Unlock(benchmark::State &state, const QString &password)
{
    Vaults &vaults = Vaults::shared();
    for (auto _ : state)
        state.SetIterationTime(unlockSeconds(*vaults.manager, password));
}
BENCHMARK_CAPTURE(BM_Unlock, realPassword, realPassword)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_Unlock, decoyPassword, decoyPassword)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_Unlock, wrongPassword, wrongPassword)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

void BM_UnlockComparison(benchmark::State &state)
{
    Vaults &vaults = Vaults::shared();
    const QByteArray salt(KeyDerivation::saltLength, '\x5a');
    enum Kind { single, real, decoy, wrong, kinds };
    std::array<std::vector<double>, kinds> samples;
    int round = 0;
    for (auto _ : state) {
        for (int step = 0; step < kinds; ++step) {
            const int kind = (round + step) % kinds;
            switch (kind) {
            case single:
                samples[single].push_back(secondsOf([&] {
                    benchmark::DoNotOptimize(
                        KeyDerivation::keyWrapKey(realPassword, salt, KeyDerivation::defaultIterations));
                }));
                break;
            case real:
                samples[real].push_back(unlockSeconds(*vaults.manager, realPassword));
                break;
            case decoy:
                samples[decoy].push_back(unlockSeconds(*vaults.manager, decoyPassword));
                break;
            case wrong:
                samples[wrong].push_back(unlockSeconds(*vaults.manager, wrongPassword));
                break;
            }
        }
        ++round;
    }

    std::array<double, kinds> medians {};
    for (int kind = 0; kind < kinds; ++kind)
        medians[kind] = median(samples[kind]);
    const double fastest = std::min({medians[real], medians[decoy], medians[wrong]});
    const double slowest = std::max({medians[real], medians[decoy], medians[wrong]});
    state.counters["keyWrapKey_ms"] = medians[single] * 1000;
    state.counters["real_ms"] = medians[real] * 1000;
    state.counters["decoy_ms"] = medians[decoy] * 1000;
    state.counters["wrong_ms"] = medians[wrong] * 1000;
    // Target: at most 1.15 on two cores.
    state.counters["real_per_keyWrapKey"] = medians[real] / medians[single];
    state.counters["decoy_per_keyWrapKey"] = medians[decoy] / medians[single];
    state.counters["wrong_per_keyWrapKey"] = medians[wrong] / medians[single];
    // Target: under 3 %.
    state.counters["spread_percent"] = (slowest - fastest) / fastest * 100;
}
BENCHMARK(BM_UnlockComparison)->Unit(benchmark::kMillisecond)->Iterations(31);
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
