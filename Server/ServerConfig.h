#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

// Settings of one server instance: "config.json" in the home folder, overridden by the command line.
struct ServerConfig
{
    // Why config.json cannot be used.
    struct Error
    {
        enum class Code { unreadable, notAnObject, noUsableToken, badMember, readableByOthers };
        Code code = Code::unreadable;
        int systemError = 0; // for unreadable: the errno of reading
        std::string member; // for badMember: its name; for readableByOthers: the file
        unsigned mode = 0; // for readableByOthers: the file's permission bits
    };

    static constexpr int defaultPort = 8484;
    static constexpr std::size_t defaultMaxBodyBytes = 64u * 1024u * 1024u;

    std::filesystem::path home;
    std::string token;
    // Empty means every interface (IPv6 and IPv4 where the host has IPv6, else IPv4 only).
    std::string bind;
    int port = defaultPort;
    std::size_t maxBodyBytes = defaultMaxBodyBytes;
    int readTimeoutSeconds = 15;
    int writeTimeoutSeconds = 15;
    int busyTimeoutMilliseconds = 10000;

    std::filesystem::path configFile() const { return home / "config.json"; }
    std::filesystem::path certFile() const { return home / "cert.pem"; }
    std::filesystem::path keyFile() const { return home / "key.pem"; }
    std::filesystem::path databaseFile() const { return home / "vaults.sqlite3"; }

    // Reads "config.json" of `home`.
    [[nodiscard]] static std::expected<ServerConfig, Error> load(const std::filesystem::path &home);
    // Checks that config.json (the token) and key.pem (the TLS key) are readable by their owner only; a file
    // that cannot be examined is left to the code that reads it.
    [[nodiscard]] std::expected<void, Error> checkPrivateFiles() const;
    // One line for stderr about a failed load of `home`'s config.json; never contains the token.
    [[nodiscard]] static std::string describe(const Error &error, const std::filesystem::path &home);
};

// The whole contents of a regular file; the error is an errno value (EISDIR or EINVAL when the path is a
// folder or some other kind of file).
[[nodiscard]] std::expected<std::string, int> readRegularFile(const std::filesystem::path &path);

// A token the server accepts: at least 16 characters, all visible ASCII (it travels in an HTTP header).
[[nodiscard]] bool isUsableToken(const std::string &token);
