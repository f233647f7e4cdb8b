/*
 * Loads config.json into a ServerConfig and turns failures into one-line messages. load() reads
 * the text with readRegularFile(), parses it, requires a usable token and then takes the optional
 * members, returning at the first problem; absent members keep the defaults of the struct. It does
 * not look at file permissions: checkPrivateFiles() is a separate call on the loaded config.
 * Errors from both go to describe(), whose table of rules repeats the ranges load() enforces, so
 * the two must be changed together.
 */
#include "ServerConfig.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// Reads an optional integer member into `target`; false when it is present but not an integer in range.
bool readInteger(const nlohmann::json &object, const char *key, long long minimum, long long maximum, auto &target)
{
    // An absent member is not an error and leaves the default in `target`; a refused value leaves
    // it untouched too.
    const auto it = object.find(key);
    if (it == object.end()) {
        return true;
    }
    // A number written with a fraction is refused even when it is whole, such as 8484.0.
    if (!it->is_number_integer()) {
        return false;
    }
    long long value = 0;
    // The JSON library stores non-negative integers as unsigned. One above the long long maximum
    // would turn negative in the cast, so it is refused before the range check.
    if (it->is_number_unsigned()) {
        const auto unsignedValue = it->get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
            return false;
        }
        value = static_cast<long long>(unsignedValue);
    } else {
        value = it->get<long long>();
    }
    if (value < minimum || value > maximum) {
        return false;
    }
    // The cast loses nothing as long as the caller's minimum and maximum fit the type of `target`.
    target = static_cast<std::remove_reference_t<decltype(target)>>(value);
    return true;
}

} // namespace

std::expected<std::string, int> readRegularFile(const std::filesystem::path &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::unexpected(errno);
    }
    std::string contents;
    // Holds the errno until the descriptor is closed, since close() may overwrite errno. When it
    // is set, whatever was read so far is dropped instead of being returned as a shortened file.
    int error = 0;
    struct stat info = {};
    // Examines the open descriptor and not the path, so the file checked is the one read. Opening
    // a folder for reading succeeds, which is why it has to be told apart here.
    if (::fstat(fd, &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    } else {
        char buffer[8192];
        while (true) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            // A signal interrupted the call before any data arrived; nothing is lost, so it is
            // tried again.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                error = errno;
                break;
            }
            if (got == 0) {
                break;
            }
            contents.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    if (error != 0) {
        return std::unexpected(error);
    }
    return contents;
}

bool isUsableToken(const std::string &token)
{
    if (token.size() < 16) {
        return false;
    }
    for (const char c : token) {
        const auto byte = static_cast<unsigned char>(c);
        // The range leaves out the space (0x20) and DEL (0x7f) at its edges, as well as control
        // characters and every byte of a non-ASCII character.
        if (byte < 0x21 || byte > 0x7e) {
            return false;
        }
    }
    return true;
}

std::expected<ServerConfig, ServerConfig::Error> ServerConfig::load(const std::filesystem::path &home)
{
    using Code = Error::Code;
    ServerConfig config;
    config.home = home;

    const auto text = readRegularFile(config.configFile());
    if (!text) {
        return std::unexpected(Error {Code::unreadable, text.error(), {}});
    }
    // With exceptions switched off, malformed text yields a discarded value, reported with the
    // same code as valid JSON that is not an object.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::unexpected(Error {Code::notAnObject, 0, {}});
    }
    const auto token = json.find("token");
    // The order matters: get<std::string>() throws on a value of another type, so is_string() has
    // to come first.
    if (token == json.end() || !token->is_string() || !isUsableToken(token->get<std::string>())) {
        return std::unexpected(Error {Code::noUsableToken, 0, {}});
    }
    config.token = token->get<std::string>();

    const auto badMember = [](const char *name) {
        return std::unexpected(Error {Code::badMember, 0, name});
    };
    if (!readInteger(json, "port", 0, 65535, config.port)) {
        return badMember("port");
    }
    if (const auto bind = json.find("bind"); bind != json.end()) {
        if (!bind->is_string()) {
            return badMember("bind");
        }
        config.bind = bind->get<std::string>();
    }
    // The upper bound is 2147483647, though the field itself could hold more on a 64-bit system.
    if (!readInteger(json, "max_body_bytes", 1024, std::numeric_limits<std::int32_t>::max(), config.maxBodyBytes)) {
        return badMember("max_body_bytes");
    }
    if (!readInteger(json, "read_timeout_seconds", 1, 3600, config.readTimeoutSeconds)) {
        return badMember("read_timeout_seconds");
    }
    if (!readInteger(json, "write_timeout_seconds", 1, 3600, config.writeTimeoutSeconds)) {
        return badMember("write_timeout_seconds");
    }
    if (!readInteger(json, "busy_timeout_ms", 0, 600000, config.busyTimeoutMilliseconds)) {
        return badMember("busy_timeout_ms");
    }
    return config;
}

std::expected<void, ServerConfig::Error> ServerConfig::checkPrivateFiles() const
{
    for (const auto &file : {configFile(), keyFile()}) {
        struct stat info = {};
        // One of the two read bits is enough: mode 0640 has the group bit 040 and is reported. The
        // first file found this way ends the check, config.json before key.pem.
        if (::stat(file.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
            // The mask removes the file type from st_mode, so 0100640 is kept as 0640 and
            // describe() prints it in the form chmod uses.
            return std::unexpected(
                Error {Error::Code::readableByOthers, 0, file.string(), static_cast<unsigned>(info.st_mode & 07777)});
        }
    }
    return {};
}

std::string ServerConfig::describe(const Error &error, const std::filesystem::path &home)
{
    const std::string file = (home / "config.json").string();
    switch (error.code) {
    case Error::Code::unreadable:
        return "cannot read " + file + ": " + std::strerror(error.systemError) + " (run Server/install.sh first)";
    case Error::Code::notAnObject:
        return file + " is not a JSON object";
    case Error::Code::noUsableToken:
        return file + " has no usable \"token\" (a string of at least 16 visible ASCII characters)";
    case Error::Code::readableByOthers: {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", error.mode);
        return error.member + " can be read by other users (mode " + mode
            + "); refusing to start. Make it private with: chmod 600 " + error.member;
    }
    // Leaves the switch for the table below, which is searched by member name.
    case Error::Code::badMember:
        break;
    }
    static const std::pair<const char *, const char *> rules[] = {
        {"port", "an integer from 0 to 65535"},
        {"bind", "a string"},
        {"max_body_bytes", "an integer from 1024 to 2147483647"},
        {"read_timeout_seconds", "an integer from 1 to 3600"},
        {"write_timeout_seconds", "an integer from 1 to 3600"},
        {"busy_timeout_ms", "an integer from 0 to 600000"},
    };
    for (const auto &[member, rule] : rules) {
        if (error.member == member) {
            return file + ": \"" + member + "\" must be " + rule;
        }
    }
    // Reached for a member without a row in the table, so a new setting still gets a message, only
    // without its rule.
    return file + ": \"" + error.member + "\" is not valid";
}
