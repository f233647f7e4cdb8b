// PBKDF2-HMAC-SHA256 at the vault iteration count: the fast path, the portable path, OpenSSL's PBKDF2 on the
// same inputs, and the hardware floor (1,200,000 dependent SHA-NI compressions, the work of 600,000 iterations
// with nothing else). Each figure is the median of repetitions run in random order; ratios are printed at the end.
// A second group derives from passwords of the same length with different bytes, whose medians must agree.
#include "Crypto/KeyDerivation.h"
#include "Crypto/Pbkdf2Sha256.h"
#include "Crypto/Sha256Block.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::uint32_t iterations = 600'000;
constexpr int repetitions = 11;

QByteArray bytes(int length, int seed)
{
    QByteArray result(length, '\0');
    for (int i = 0; i < length; ++i)
        result[i] = static_cast<char>((i * 73 + seed * 151 + 29) & 0xff);
    return result;
}

const QByteArray password = QByteArrayLiteral("correct horse battery staple");
const QByteArray salt = bytes(32, 1);

void derivePath(benchmark::State &state, Pbkdf2Sha256::Path path)
{
    unsigned char out[32];
    for (auto _ : state) {
        if (!Pbkdf2Sha256::derive(password, salt, iterations, out, path)) {
            state.SkipWithError("path unavailable on this CPU");
            return;
        }
        benchmark::DoNotOptimize(out);
    }
}

void fastPath(benchmark::State &state)
{
    state.SetLabel(Pbkdf2Sha256::selectedPath() == Pbkdf2Sha256::Path::shaExtensions ? "SHA-NI" : "no SHA-NI");
    derivePath(state, Pbkdf2Sha256::Path::automatic);
}

// What every unlock pays per vault: PBKDF2 through the fast path plus one HKDF.
void keyWrapKey(benchmark::State &state)
{
    const QString text = QString::fromUtf8(password);
    for (auto _ : state)
        benchmark::DoNotOptimize(KeyDerivation::keyWrapKey(text, salt, iterations));
}

void portablePath(benchmark::State &state)
{
    derivePath(state, Pbkdf2Sha256::Path::portable);
}

void openSslPkcs5(benchmark::State &state)
{
    unsigned char out[32];
    for (auto _ : state) {
        if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                              reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()),
                              int(iterations), EVP_sha256(), sizeof out, out)
            != 1) {
            state.SkipWithError("PKCS5_PBKDF2_HMAC failed");
            return;
        }
        benchmark::DoNotOptimize(out);
    }
}

// 2 × 600,000 compressions, each depending on the state the one before left, over a 64-byte block. The block is
// repeated through a buffer of 500 copies (32 KB) that stays in the first-level cache, so the compiler cannot hoist its
// message schedule out of the loop and the call overhead is one call per 500 compressions.
void hardwareFloor(benchmark::State &state)
{
    const Sha256Block::Engine *engine = Sha256Block::shaExtensionsEngine();
    if (!engine) {
        state.SkipWithError("no SHA extensions on this CPU");
        return;
    }
    constexpr std::size_t perCall = 500;
    constexpr std::size_t compressions = 2 * std::size_t(iterations);
    static_assert(compressions % perCall == 0);
    std::vector<unsigned char> blocks;
    const QByteArray block = bytes(64, 2);
    for (std::size_t i = 0; i < perCall; ++i)
        blocks.insert(blocks.end(), block.begin(), block.end());
    for (auto _ : state) {
        Sha256Block::State chained = Sha256Block::initialState;
        for (std::size_t done = 0; done < compressions; done += perCall)
            engine->compressBlocks(chained, blocks.data(), perCall);
        benchmark::DoNotOptimize(chained);
    }
}

// Same length (28 bytes, as the password above), different content.
void passwordContent(benchmark::State &state)
{
    QByteArray candidate;
    switch (state.range(0)) {
    case 0:
        candidate = QByteArray(28, '\0');
        break;
    case 1:
        candidate = QByteArray(28, '\xff');
        break;
    case 2:
        candidate = bytes(28, 3);
        break;
    default:
        candidate = password;
        break;
    }
    state.SetLabel(std::vector<const char *> {"zeros", "ones", "pattern", "text"}[std::size_t(state.range(0))]);
    unsigned char out[32];
    for (auto _ : state) {
        if (!Pbkdf2Sha256::derive(candidate, salt, iterations, out)) {
            state.SkipWithError("derivation failed");
            return;
        }
        benchmark::DoNotOptimize(out);
    }
}

void timed(benchmark::internal::Benchmark *benchmark, int repetitionCount)
{
    benchmark->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(repetitionCount)->ReportAggregatesOnly(true);
}

BENCHMARK(fastPath)->Apply([](auto *b) { timed(b, repetitions); });
BENCHMARK(keyWrapKey)->Apply([](auto *b) { timed(b, repetitions); });
BENCHMARK(hardwareFloor)->Apply([](auto *b) { timed(b, repetitions); });
BENCHMARK(openSslPkcs5)->Apply([](auto *b) { timed(b, repetitions); });
BENCHMARK(portablePath)->Apply([](auto *b) { timed(b, repetitions); });
BENCHMARK(passwordContent)->DenseRange(0, 3)->Apply([](auto *b) { timed(b, 15); });

// Console output, and the medians of real and CPU time from which the ratios are printed after every run. CPU
// time is the steadier figure on a machine that other work shares; both are shown.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                const std::string &args = run.run_name.args;
                medians[run.run_name.function_name + (args.empty() ? "" : "/" + args)]
                    = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const
    {
        std::printf("\nRatios of medians                       real      cpu\n");
        const auto ratio = [this](const char *label, const char *numerator, const char *denominator) {
            const auto a = medians.find(numerator), b = medians.find(denominator);
            if (a != medians.end() && b != medians.end() && b->second.real > 0 && b->second.cpu > 0)
                std::printf("%-36s %8.3f %8.3f\n", label, a->second.real / b->second.real,
                            a->second.cpu / b->second.cpu);
        };
        ratio("fast / floor (target <= 1.15)", "fastPath", "hardwareFloor");
        ratio("OpenSSL / fast (target >= 2.3)", "openSslPkcs5", "fastPath");
        ratio("keyWrapKey / floor (target <= 1.15)", "keyWrapKey", "hardwareFloor");
        ratio("OpenSSL / keyWrapKey (target >= 2.3)", "openSslPkcs5", "keyWrapKey");
        ratio("portable / fast", "portablePath", "fastPath");
        Times lowest {}, highest {};
        for (const auto &[name, times] : medians) {
            if (name.starts_with("passwordContent/")) {
                lowest = {lowest.real == 0 ? times.real : std::min(lowest.real, times.real),
                          lowest.cpu == 0 ? times.cpu : std::min(lowest.cpu, times.cpu)};
                highest = {std::max(highest.real, times.real), std::max(highest.cpu, times.cpu)};
            }
        }
        if (lowest.real > 0 && lowest.cpu > 0)
            std::printf("%-36s %8.3f %8.3f\n", "password content max / min (<= 1.02)", highest.real / lowest.real,
                        highest.cpu / lowest.cpu);
    }

private:
    struct Times
    {
        double real, cpu;
    };
    std::map<std::string, Times> medians;
};

} // namespace

int main(int argc, char **argv)
{
    // Repetitions of all benchmarks run in random order, so that a change in the machine's load during the run
    // affects every figure alike instead of one; a later argument on the command line overrides this.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char *> arguments(argv, argv + argc);
    arguments.insert(arguments.begin() + 1, interleave);
    int count = int(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;
    RatioReporter reporter(isatty(STDOUT_FILENO) ? RatioReporter::OO_ColorTabular : RatioReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
