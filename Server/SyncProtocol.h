#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// The server's reading of the wire format: slot names and the body of a PUT.
namespace SyncProtocol {

// 1 to 128 characters of letters, digits, "-", "_" or ".", and neither "." nor "..".
[[nodiscard]] bool isValidSlot(std::string_view slot);

// Standard Base64 (RFC 4648 alphabet, "=" padding, length a multiple of 4, zero pad bits) and nothing
// else: no line breaks, no blanks. Accepting only the canonical form means the stored text is exactly
// what any standard encoder makes of the decoded bytes.
[[nodiscard]] bool isStrictBase64(std::string_view text);

struct PutRequest
{
    std::int64_t baseRevision = 0;
    // The validated Base64 text is blobStorage[blobOffset, blobOffset + blobLength): usually the request
    // body itself, so a large blob is never copied.
    std::string blobStorage;
    std::size_t blobOffset = 0;
    std::size_t blobLength = 0;

    std::string_view blob() const { return std::string_view(blobStorage).substr(blobOffset, blobLength); }
};

enum class BodyError { malformedJson, notAnObject, badBaseRevision, badBlob };

// The body of a PUT: a JSON object with an integer "base_revision" (0 or more) and a Base64 string "blob";
// other members are ignored. Takes the body over.
[[nodiscard]] std::expected<PutRequest, BodyError> parsePutBody(std::string body);

[[nodiscard]] const char *describe(BodyError error);

} // namespace SyncProtocol
