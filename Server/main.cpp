// vellumor-server: the Vellumor sync server, a Qt-free HTTPS daemon that keeps one
// opaque blob per slot under optimistic revision control.
//
//   vellumor-server [--home DIR] [--bind ADDRESS] [--port N]
//
// DIR (default ~/.vellumor-server) holds config.json, cert.pem, key.pem and the database
// (vaults.sqlite3). config.json is a JSON object:
//   "token"                  the bearer token, required: at least 16 visible ASCII characters
//   "port"                   default 8484 (0: any free port); --port overrides it
//   "bind"                   default every interface; --bind overrides it
//   "max_body_bytes"         largest request body, default 64 MiB; larger ones get 413
//   "read_timeout_seconds"   default 15: the TLS handshake and the request head must arrive within this
//                            time (at most 10 s), a body gets it as a grace period before it must keep
//                            a minimum rate
//   "write_timeout_seconds"  default 15, for each write of an answer
//   "busy_timeout_ms"        default 10000, how long a write waits for another process's database lock
// Start-up problems end the process with one line on stderr and exit status 1 (2 for a bad command
// line); config.json and key.pem must be readable by their owner only. When it listens it prints one
// line with its address on stdout. SIGTERM and SIGINT stop it after
// the requests in progress are answered.

#include "HttpsServer.h"
#include "ServerConfig.h"
#include "SyncService.h"
#include "VaultDatabase.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#if !VELLUMOR_JEMALLOC
#include <malloc.h>
#endif

#if VELLUMOR_JEMALLOC
// Read by jemalloc when the process starts. A background thread gives memory that has not been used again
// for about a second back to the system, without waiting for the next allocation to do it, so an idle
// server does not keep the pages of its last busy moment; the memory trimmer purges at once after a burst
// of large requests.
extern "C" const char *malloc_conf; // NOLINT: the name is jemalloc's
const char *malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";
#endif

namespace {

constexpr std::string_view usage = "usage: vellumor-server [--home DIR] [--bind ADDRESS] [--port N]";

struct Options
{
    std::optional<std::string> home;
    std::optional<std::string> bind;
    std::optional<int> port;
};

int fail(const std::string &message)
{
    std::cerr << "vellumor-server: " << message << std::endl;
    return 1;
}

std::optional<int> parsePort(std::string_view text)
{
    int value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535) {
        return std::nullopt;
    }
    return value;
}

// Parses the command line; the error names the offending argument.
std::expected<Options, std::string> parseArguments(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        std::string_view name = argument;
        std::optional<std::string_view> value;
        if (const auto equals = argument.find('='); argument.starts_with("--") && equals != std::string_view::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        const auto takeValue = [&]() -> std::optional<std::string_view> {
            if (value) {
                return value;
            }
            if (i + 1 < argc) {
                return std::string_view(argv[++i]);
            }
            return std::nullopt;
        };
        if (name == "--home" || name == "--bind" || name == "--port") {
            const auto given = takeValue();
            if (!given) {
                return std::unexpected(std::string(name) + " needs a value");
            }
            if (name == "--home") {
                if (given->empty()) {
                    return std::unexpected("--home needs a folder");
                }
                options.home = std::string(*given);
            } else if (name == "--bind") {
                options.bind = std::string(*given);
            } else {
                options.port = parsePort(*given);
                if (!options.port) {
                    return std::unexpected("--port takes a number from 0 (any free port) to 65535");
                }
            }
        } else {
            return std::unexpected("unknown argument " + std::string(argument));
        }
    }
    return options;
}

std::optional<std::string> homeFolder()
{
    if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::string(home);
    }
    if (const passwd *entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return std::string(entry->pw_dir);
    }
    return std::nullopt;
}

} // namespace

int run(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << usage << std::endl;
            return 0;
        }
    }
    auto options = parseArguments(argc, argv);
    if (!options) {
        std::cerr << "vellumor-server: " << options.error() << "\n" << usage << std::endl;
        return 2;
    }

    // Worker threads inherit this mask, so only the waiting thread below ever receives these signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that hangs up mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The database and its log files hold other people's encrypted vaults: owner only.
    umask(077);
#if !VELLUMOR_JEMALLOC
    // Without jemalloc (the sanitizer builds): one heap for all threads, blob buffers of a few megabytes
    // taken from it rather than mapped afresh for each request, and no trimming on every free. MemoryTrimmer
    // gives the memory back once large requests stop; with one arena that trim returns nearly all.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
#endif

    std::string home;
    if (options->home) {
        home = *options->home;
    } else if (auto userHome = homeFolder()) {
        home = *userHome + "/.vellumor-server";
    } else {
        return fail("cannot determine the home folder; pass --home DIR");
    }

    auto config = ServerConfig::load(home);
    if (!config) {
        return fail(ServerConfig::describe(config.error(), home));
    }
    // The token and the TLS key are the server's secrets: another user who can read them can impersonate
    // the server or read and overwrite every vault.
    if (auto privateFiles = config->checkPrivateFiles(); !privateFiles) {
        return fail(ServerConfig::describe(privateFiles.error(), home));
    }
    if (options->bind) {
        config->bind = *options->bind;
    }
    if (options->port) {
        config->port = *options->port;
    }

    auto database = VaultDatabase::open(config->databaseFile(), config->busyTimeoutMilliseconds);
    if (!database) {
        return fail("cannot open the database " + config->databaseFile().string() + ": "
                    + VaultDatabase::describe(database.error()));
    }

    SyncService service(**database, config->token);
    auto server = HttpsServer::create(*config, service);
    if (!server) {
        return fail(HttpsServer::describe(server.error()));
    }
    auto address = (*server)->bind(config->bind, config->port);
    if (!address) {
        return fail(HttpsServer::describe(address.error()));
    }
    std::cout << "vellumor-server listening on " << *address << std::endl;

    HttpsServer &https = **server;
    std::thread signalWaiter([&https, &stopSignals] {
        const timespec pollInterval {0, 100'000'000};
        while (!https.finished()) {
            const int signal = sigtimedwait(&stopSignals, nullptr, &pollInterval);
            if (signal == SIGTERM || signal == SIGINT) {
                std::cerr << "vellumor-server: stopping" << std::endl;
                // The first stop() can come before serving has begun; repeat until run() has returned.
                const timespec retryInterval {0, 20'000'000};
                while (!https.finished()) {
                    https.stop();
                    nanosleep(&retryInterval, nullptr);
                }
            }
        }
    });

    const bool served = https.run();
    signalWaiter.join();
    if (!served) {
        return fail("the listener stopped unexpectedly");
    }
    std::cerr << "vellumor-server: stopped" << std::endl;
    return 0;
}

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &) {
        // The message of an exception is not printed: it may quote a file's contents.
        return fail("stopped by an unexpected internal error");
    }
}
