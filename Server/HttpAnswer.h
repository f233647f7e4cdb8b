#pragma once

#include <string>
#include <utility>
#include <vector>

// One answer of the server, independent of the HTTP library.
struct HttpAnswer
{
    int status = 500;
    std::string body; // JSON
    std::vector<std::pair<std::string, std::string>> headers;
};
