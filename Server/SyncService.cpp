/*
 * Turns one HTTP request, given as plain strings and a body reader, into an HttpAnswer for a
 * health check or for reading and writing a vault slot. handle() does the checks that need no
 * body, then passes control to fetch() or store(), which work on the shared VaultDatabase.
 * Failures travel as std::expected values and become JSON error answers here. Store errors are
 * logged, while the client sees only a general 500.
 */
#include "SyncService.h"

#include "SyncProtocol.h"
#include "VaultDatabase.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>

namespace {

// The trailing slash belongs to the prefix: "/v1/vaults" gets 404, while "/v1/vaults/" passes the
// prefix test with an empty slot, which then gets 400.
constexpr std::string_view vaultPrefix = "/v1/vaults/";

// RFC 3339 in UTC with whole seconds, for example "2024-05-01T12:00:00Z".
std::string currentTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    // gmtime_r fills the caller's own struct, where gmtime would share a static one between
    // threads.
    gmtime_r(&now, &utc);
    // Formatted by hand: strftime re-reads the system's time zone file on every call.
    char text[32];
    // tm_year counts from 1900 and tm_mon from 0, so May 2024 is held as 124 and 4.
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    // snprintf reports failure as a negative length, which would turn into a huge size; clamped to
    // 0 it gives an empty string.
    return std::string(text, static_cast<std::size_t>(std::max(length, 0)));
}

HttpAnswer json(int status, const nlohmann::json &body)
{
    return HttpAnswer {status, body.dump(), {}};
}

HttpAnswer methodNotAllowed(const char *allowed)
{
    HttpAnswer answer = SyncService::error(405, "method not allowed");
    answer.headers.emplace_back("Allow", allowed);
    return answer;
}

// Failures of the store go to stderr by kind only; the slot's contents never do.
void reportStoreFailure(const char *operation, const VaultDatabase::Error &error)
{
    std::cerr << "vellumor-server: database " << operation << " failed: " << VaultDatabase::describe(error)
              << std::endl;
}

} // namespace

// The database is kept by reference and must outlive the service.
SyncService::SyncService(VaultDatabase &database, std::string_view token)
    : m_database(database)
    , m_tokenVerifier(token)
{
}

HttpAnswer SyncService::error(int status, std::string_view message)
{
    return json(status, {{"error", message}});
}

// Reaches only idle reader connections; one that a fetch() is using at that moment keeps its map.
void SyncService::releaseMemory()
{
    m_database.releaseReadMaps();
}

HttpAnswer SyncService::internalError()
{
    return error(500, "internal server error");
}

HttpAnswer SyncService::handle(const std::string &method, const std::string &path, const std::string &authorization,
                               const BodyReader &readBody)
{
    // Answered before the token check, so a health probe needs no credentials.
    if (path == "/health") {
        if (method != "GET") {
            return methodNotAllowed("GET");
        }
        return json(200, {{"status", "ok"}});
    }
    if (!path.starts_with(vaultPrefix)) {
        return error(404, "not found");
    }
    if (method != "GET" && method != "PUT") {
        return methodNotAllowed("GET, PUT");
    }
    if (!m_tokenVerifier.acceptsAuthorization(authorization)) {
        HttpAnswer answer = error(401, "missing or wrong bearer token");
        answer.headers.emplace_back("WWW-Authenticate", "Bearer");
        return answer;
    }
    const std::string slot = path.substr(vaultPrefix.size());
    if (!SyncProtocol::isValidSlot(slot)) {
        return error(400, "a slot is 1 to 128 letters, digits, \"-\", \"_\" or \".\", and not \".\" or \"..\"");
    }
    // Only GET and PUT get this far. The header added below also covers the 404, 409 and 500
    // answers of both calls.
    HttpAnswer answer = method == "GET" ? fetch(slot) : store(slot, readBody);
    answer.headers.emplace_back("Cache-Control", "no-store");
    return answer;
}

HttpAnswer SyncService::fetch(const std::string &slot)
{
    HttpAnswer answer;
    bool blobCopied = false;
    // Built by hand, straight from the database row, to spare copies of a blob that can be tens of
    // megabytes: the stored Base64 text and the timestamp need no escaping.
    auto found = m_database.fetch(slot, [&answer, &blobCopied](const VaultDatabase::RecordView &record) {
        // The fixed JSON text around the values is 39 characters, so 48 spare ones let the body
        // grow without a second allocation.
        const std::string revision = std::to_string(record.revision);
        answer.body.reserve(record.blobSize + record.updatedAt.size() + revision.size() + 48);
        answer.body += "{\"revision\":";
        answer.body += revision;
        answer.body += ",\"blob\":\"";
        // Grown without filling first: the copy writes every byte of the blob once.
        const std::size_t blobStart = answer.body.size();
        // `data` points to the start of the whole string, whose first blobStart characters are
        // kept, hence the offset.
        answer.body.resize_and_overwrite(blobStart + record.blobSize, [&](char *data, std::size_t size) {
            blobCopied = record.copyBlob(data + blobStart);
            return size;
        });
        answer.body += "\",\"updated_at\":\"";
        answer.body += record.updatedAt;
        answer.body += "\"}";
    });
    // The callback returns nothing, so a failed copy shows only in the flag. Making it an error
    // discards the half-built body and gives 500 instead of 200.
    if (found && *found && !blobCopied) {
        found = std::unexpected(VaultDatabase::Error {VaultDatabase::Error::Code::internal, 0, 0});
    }
    if (!found) {
        reportStoreFailure("read", found.error());
        return internalError();
    }
    if (!*found) {
        return error(404, "no record in this slot");
    }
    answer.status = 200;
    return answer;
}

HttpAnswer SyncService::store(const std::string &slot, const BodyReader &readBody)
{
    auto body = readBody();
    if (!body) {
        return body.error() == BodyError::tooLarge ? error(413, "request body too large")
                                                   : error(400, "request body could not be read");
    }
    auto request = SyncProtocol::parsePutBody(std::move(*body));
    if (!request) {
        return error(400, SyncProtocol::describe(request.error()));
    }
    // The blob is a view into `request` and the timestamp a temporary; both last long enough
    // because the call blocks until the writer has set a result. A missing slot counts as revision
    // 0, so base 0 creates it.
    auto result = m_database.compareAndSwap(slot, request->baseRevision, request->blob(), currentTimestamp());
    if (!result) {
        reportStoreFailure("write", result.error());
        return internalError();
    }
    if (result->outcome == VaultDatabase::Outcome::conflict) {
        // The current revision goes along: base 5 against a stored 7 answers 409 with 7, and
        // against an empty slot 409 with 0.
        return json(409,
                    {{"error", "base_revision is not the slot's current revision"}, {"revision", result->revision}});
    }
    // The new revision is usually clock-based, not base plus one, so a client has to take it from
    // here for its next PUT.
    return json(200, {{"revision", result->revision}});
}
