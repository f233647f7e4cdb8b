#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <vector>

class ServerConnection;

// One event loop and the connections on it. Each connection stays on one loop for its whole life, so its
// steps run one at a time without a strand, and finishing one step never has to wake another thread for
// the next. The loop's own list of its connections is touched only by the loop's thread.
struct EventLoop
{
    boost::asio::io_context io {1};
    // Closes the loop's connections that missed their deadline.
    boost::asio::steady_timer sweep {io};
    std::vector<std::weak_ptr<ServerConnection>> connections;
};
