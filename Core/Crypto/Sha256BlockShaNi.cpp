#include "Crypto/Sha256Block.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <cpuid.h>
#include <immintrin.h>

#include <utility>

// Only the functions marked SHA_TARGET use the SHA and SSE4.1 instructions, so the rest of the build needs no
// -msha and still runs on CPUs without them; shaExtensionsEngine() decides at run time whether these may run.
#define SHA_TARGET __attribute__((target("sha,sse4.1")))
#define SHA_TARGET_INLINE __attribute__((target("sha,sse4.1"), always_inline)) inline

namespace Sha256Block {

namespace {

// FIPS 180-4, section 4.2.2.
alignas(16) constexpr std::uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

bool cpuHasShaExtensions()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const bool ssse3 = ecx & bit_SSSE3;
    const bool sse41 = ecx & bit_SSE4_1;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    const bool sha = ebx & bit_SHA;
    return ssse3 && sse41 && sha;
}

// The SHA-NI round instructions keep the state as two registers ABEF and CDGH (highest lane first).
struct Registers
{
    __m128i abef;
    __m128i cdgh;
};

SHA_TARGET_INLINE Registers toRegisters(const State &state)
{
    const __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[0])), 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[4])), 0x1B);
    return {_mm_alignr_epi8(abcd, efgh, 8), _mm_blend_epi16(efgh, abcd, 0xF0)};
}

// Back to natural order: A..D and E..H, which are also the first eight message words of a block that hashes
// this state as a digest.
SHA_TARGET_INLINE void toWords(const Registers &registers, __m128i &abcd, __m128i &efgh)
{
    const __m128i abef = _mm_shuffle_epi32(registers.abef, 0x1B);
    const __m128i ghcd = _mm_shuffle_epi32(registers.cdgh, 0xB1);
    abcd = _mm_blend_epi16(abef, ghcd, 0xF0);
    efgh = _mm_alignr_epi8(ghcd, abef, 8);
}

SHA_TARGET_INLINE void storeState(const Registers &registers, State &state)
{
    __m128i abcd, efgh;
    toWords(registers, abcd, efgh);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[0]), abcd);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[4]), efgh);
}

// Rounds 4g..4g+3, and the message schedule for later groups: m[g % 4] holds words 4g..4g+3.
template<int g> SHA_TARGET_INLINE void roundGroup(Registers &s, __m128i (&m)[4])
{
    __m128i words = _mm_add_epi32(m[g % 4], _mm_load_si128(reinterpret_cast<const __m128i *>(&roundConstants[4 * g])));
    s.cdgh = _mm_sha256rnds2_epu32(s.cdgh, s.abef, words);
    if constexpr (g >= 3 && g <= 14) {
        __m128i &next = m[(g + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(m[g % 4], m[(g + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, m[g % 4]);
    }
    words = _mm_shuffle_epi32(words, 0x0E);
    s.abef = _mm_sha256rnds2_epu32(s.abef, s.cdgh, words);
    if constexpr (g >= 1 && g <= 12)
        m[(g + 3) % 4] = _mm_sha256msg1_epu32(m[(g + 3) % 4], m[g % 4]);
}

template<int... g> SHA_TARGET_INLINE void allRounds(Registers &s, __m128i (&m)[4], std::integer_sequence<int, g...>)
{
    (roundGroup<g>(s, m), ...);
}

// One compression; m holds the 16 message words (natural order, four per register) and is consumed.
SHA_TARGET_INLINE void compress(Registers &s, __m128i (&m)[4])
{
    const Registers start = s;
    allRounds(s, m, std::make_integer_sequence<int, 16> {});
    s.abef = _mm_add_epi32(s.abef, start.abef);
    s.cdgh = _mm_add_epi32(s.cdgh, start.cdgh);
}

SHA_TARGET void compressBlocks(State &state, const unsigned char *blocks, std::size_t count)
{
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    Registers s = toRegisters(state);
    for (std::size_t n = 0; n < count; ++n, blocks += 64) {
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + 16 * i)), byteSwap);
        compress(s, m);
    }
    storeState(s, state);
}

// The loop that the whole derivation time is spent in: everything stays in registers, and the two padding
// registers of a digest-sized message are constants.
SHA_TARGET void iterate(const State &innerPad, const State &outerPad, State &u, State &t, std::uint32_t count)
{
    const Registers inner = toRegisters(innerPad);
    const Registers outer = toRegisters(outerPad);
    const __m128i padding0 = _mm_set_epi32(0, 0, 0, int(0x80000000));
    const __m128i padding1 = _mm_set_epi32(768, 0, 0, 0);
    __m128i u0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&u[0]));
    __m128i u1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&u[4]));
    __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&t[0]));
    __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&t[4]));
    for (std::uint32_t n = 0; n < count; ++n) {
        Registers s = inner;
        __m128i m[4] = {u0, u1, padding0, padding1};
        compress(s, m);
        toWords(s, m[0], m[1]);
        m[2] = padding0;
        m[3] = padding1;
        s = outer;
        compress(s, m);
        toWords(s, u0, u1);
        t0 = _mm_xor_si128(t0, u0);
        t1 = _mm_xor_si128(t1, u1);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&u[0]), u0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&u[4]), u1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&t[0]), t0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&t[4]), t1);
}

const Engine engine = {compressBlocks, iterate};

} // namespace

const Engine *shaExtensionsEngine()
{
    static const bool usable = cpuHasShaExtensions();
    return usable ? &engine : nullptr;
}

} // namespace Sha256Block

#else

namespace Sha256Block {

const Engine *shaExtensionsEngine()
{
    return nullptr;
}

} // namespace Sha256Block

#endif
