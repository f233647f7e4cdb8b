// Arbitrary bytes as what a client sends the sync server: never a crash, the head's limits hold however the
// bytes are split into reads, and a PUT body that is accepted carries a valid revision and a strict Base64 blob.
#include "Server/RequestParser.h"
#include "Server/SyncProtocol.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::uint64_t bodyLimit = 1024 * 1024;

// The sync protocol's reading of a PUT body.
void checkPutBody(std::string body)
{
    if (const auto request = SyncProtocol::parsePutBody(std::move(body))) {
        if (request->baseRevision < 0 || !SyncProtocol::isStrictBase64(request->blob())) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first byte chooses how the rest is split into reads: the parser must not depend on it.
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view input(reinterpret_cast<const char *>(data + 1), size - 1);

    const RequestParser::Limits limits;
    RequestParser parser(limits);
    std::size_t offset = 0;
    RequestParser::State state = parser.state();
    for (; offset < input.size() && state == RequestParser::State::readingHead; offset += piece) {
        state = parser.feed(input.substr(offset, piece));
    }
    if (state == RequestParser::State::headComplete) {
        const std::string path = parser.path();
        (void)parser.method();
        (void)parser.header("Authorization");
        (void)parser.keepAlive();
        // The head was within its limits, so no line of it can be longer than the whole head.
        if (path.size() > limits.headBytes) {
            std::abort();
        }
        if (parser.hasBody()) {
            state = parser.beginBody(bodyLimit);
            for (; offset < input.size() && state == RequestParser::State::readingBody; offset += piece) {
                state = parser.feed(input.substr(offset, piece));
            }
        }
        if (state == RequestParser::State::complete) {
            std::string body = parser.takeBody();
            if (body.size() > bodyLimit) {
                std::abort();
            }
            checkPutBody(std::move(body));
        }
    }
    if (state == RequestParser::State::failed) {
        const int status = parser.failureStatus();
        if (status != 400 && status != 413 && status != 414 && status != 431) {
            std::abort();
        }
    }
    // The same bytes as the body itself, so the JSON reading is exercised without a valid head in front.
    checkPutBody(std::string(input));
    return 0;
}
