#pragma once

#include <openssl/ssl.h>

#include <span>

// Steers TLS 1.3 clients to a cheap key exchange. A client's first key share need not be its cheapest group:
// a system's OpenSSL configuration may put P-384 first, whose exchange costs the server twenty times what
// X25519 costs in OpenSSL 3.0 (over a millisecond of CPU per connection, before any token is checked).
// OpenSSL takes any share it accepts, so a client that sent shares only for other groups but supports X25519
// or P-256 is asked to send one of those instead (a HelloRetryRequest, one more round trip). A client that
// supports neither still gets the groups it can use.
namespace KeyExchangeChoice {

// Whether the client should be asked for another share, from the bodies of its supported_groups and
// key_share extensions. Malformed extensions ask for nothing: OpenSSL refuses them in its own parsing.
[[nodiscard]] bool wantsCheaperShare(std::span<const unsigned char> supportedGroups,
                                     std::span<const unsigned char> keyShares);

// For SSL_CTX_set_client_hello_cb.
int onClientHello(SSL *session, int *alert, void *unused);

} // namespace KeyExchangeChoice
