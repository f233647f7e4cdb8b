#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <span>

// PBKDF2-HMAC-SHA256 (RFC 8018) that computes the HMAC pad states of the password once, so that each iteration
// costs exactly two SHA-256 compressions. Every path gives the same bytes as OpenSSL's PKCS5_PBKDF2_HMAC.
namespace Pbkdf2Sha256 {

enum class Path {
    automatic, // shaExtensions when the CPU has them and they passed the self-check, portable otherwise
    portable, // OpenSSL's PBKDF2, on every CPU
    shaExtensions, // x86-64 SHA extensions (SHA-NI) with the two-compression loop
};

// PBKDF2-HMAC-SHA256 into out (any length >= 1). Returns false only if the primitive fails (e.g. OpenSSL error),
// the requested path is unavailable on this CPU, iterations is 0 or out is empty. Thread-safe. The time taken
// depends on the lengths of the inputs, never on the bytes of the password.
[[nodiscard]] bool derive(QByteArrayView password, QByteArrayView salt, std::uint32_t iterations,
                          std::span<unsigned char> out, Path path = Path::automatic);

bool cpuHasShaExtensions();

// What automatic uses, decided on first use by a known-answer self-check of the fast path against OpenSSL.
Path selectedPath();

} // namespace Pbkdf2Sha256
