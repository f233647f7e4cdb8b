/*
 * Wipes memory through OPENSSL_cleanse, which the compiler does not optimise away as it may a
 * plain memset, and builds the copying, clearing and comparing of SecureBytes on that.
 */
#include "Crypto/SecureBytes.h"

#include <openssl/crypto.h>

#include <cstring>

void wipeMemory(void *pointer, std::size_t length)
{
    if (pointer && length > 0)
        OPENSSL_cleanse(pointer, length);
}

SecureBytes::SecureBytes(QByteArrayView bytes)
    : m_bytes(std::size_t(bytes.size()))
{
    if (!bytes.isEmpty())
        std::memcpy(m_bytes.data(), bytes.data(), std::size_t(bytes.size()));
}

void SecureBytes::clear()
{
    wipeMemory(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
    // Gives the block back as well, since clearing a vector keeps its capacity.
    m_bytes.shrink_to_fit();
}

bool operator==(const SecureBytes &a, const SecureBytes &b)
{
    // CRYPTO_memcmp takes the same time wherever the bytes differ; only a difference in length
    // returns early.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
