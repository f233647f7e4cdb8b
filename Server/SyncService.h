#pragma once

#include "HttpAnswer.h"
#include "TokenVerifier.h"

#include <expected>
#include <functional>
#include <string>
#include <string_view>

class VaultDatabase;

// The protocol's routes: "/health" and "/v1/vaults/{slot}".
class SyncService
{
public:
    enum class BodyError { tooLarge, unreadable };
    // Reads the request body, at most the configured limit; called at most once, and only once the
    // request has passed every check that does not need the body.
    using BodyReader = std::function<std::expected<std::string, BodyError>()>;

    SyncService(VaultDatabase &database, std::string_view token);

    // Decides one request. Checks run in this order: path (404), method (405), token (401),
    // slot (400), body (413, 400), then the store (200, 404, 409, 500).
    [[nodiscard]] HttpAnswer handle(const std::string &method, const std::string &path,
                                    const std::string &authorization, const BodyReader &readBody);

    // Gives back memory that a burst of large requests left with the database.
    void releaseMemory();

    // The answer for an exception that escaped a handler.
    [[nodiscard]] static HttpAnswer internalError();
    [[nodiscard]] static HttpAnswer error(int status, std::string_view message);

private:
    [[nodiscard]] HttpAnswer fetch(const std::string &slot);
    [[nodiscard]] HttpAnswer store(const std::string &slot, const BodyReader &readBody);

    VaultDatabase &m_database;
    TokenVerifier m_tokenVerifier;
};
