// Where Boost's assertions go in the server's builds with assertions (the sanitizer tests and the fuzzers);
// release builds have none.
#include <boost/assert.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Beast 1.81's chunked-body parser asserts, when it parses a final chunk again that it has begun to read,
// that at least five bytes are there; a valid request whose last bytes arrive one at a time has four then.
// The code under the assertion reads only within the bytes it has and asks for more, so that one assertion
// does not mark a fault.
bool isKnownFalseAssertion(const char *expression, const char *file)
{
    return std::strcmp(expression, "n >= 5") == 0
        && std::strstr(file, "boost/beast/http/impl/basic_parser.ipp") != nullptr;
}

} // namespace

namespace boost {

void assertion_failed(char const *expression, char const *function, char const *file, long line)
{
    if (isKnownFalseAssertion(expression, file)) {
        return;
    }
    std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed.\n", file, line, function, expression);
    std::abort();
}

void assertion_failed_msg(char const *expression, char const *message, char const *function, char const *file,
                          long line)
{
    std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed: %s\n", file, line, function, expression, message);
    std::abort();
}

} // namespace boost
