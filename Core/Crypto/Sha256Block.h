#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// SHA-256 compression behind the fast PBKDF2-HMAC-SHA256 path (private to Pbkdf2Sha256).
// A state is the eight working words A..H in natural order; blocks are 64 bytes of message.
namespace Sha256Block {

using State = std::array<std::uint32_t, 8>;

inline constexpr State initialState
    = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Plain compression for the few blocks around the iteration loop, and the loop itself.
struct Engine
{
    // Compresses count consecutive 64-byte blocks into state.
    void (*compressBlocks)(State &state, const unsigned char *blocks, std::size_t count);
    // Iterations 2..c of one PBKDF2 output block. On entry u holds U_1 and t holds T = U_1 (digest words);
    // each of the count rounds computes U = HMAC(P, U) from the two precomputed pad states and xors it into t.
    void (*iterate)(const State &innerPad, const State &outerPad, State &u, State &t, std::uint32_t count);
};

// The x86-64 SHA extensions engine, or null when this CPU (CPUID: SHA in leaf 7 EBX bit 29, together with the
// SSSE3 and SSE4.1 the engine also uses) or this build lacks them.
const Engine *shaExtensionsEngine();

} // namespace Sha256Block
