#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <span>
#include <vector>

// Allocator whose memory is wiped (OPENSSL_cleanse) before it is handed back, so that key bytes
// do not linger in freed heap blocks, including the old block of a reallocation.
template<typename T> struct WipingAllocator
{
    using value_type = T;
    WipingAllocator() = default;
    template<typename U> WipingAllocator(const WipingAllocator<U> &) { }
    T *allocate(std::size_t count) { return std::allocator<T> {}.allocate(count); }
    void deallocate(T *pointer, std::size_t count);
    friend bool operator==(const WipingAllocator &, const WipingAllocator &) { return true; }
};

void wipeMemory(void *pointer, std::size_t length);

template<typename T> void WipingAllocator<T>::deallocate(T *pointer, std::size_t count)
{
    wipeMemory(pointer, count * sizeof(T));
    std::allocator<T> {}.deallocate(pointer, count);
}

// Secret bytes (keys): wiped when released, overwritten or moved from. Copies are deep.
class SecureBytes
{
public:
    SecureBytes() = default;
    explicit SecureBytes(std::size_t size)
        : m_bytes(size)
    {
    }
    explicit SecureBytes(QByteArrayView bytes);

    std::size_t size() const { return m_bytes.size(); }
    bool isEmpty() const { return m_bytes.empty(); }
    unsigned char *data() { return m_bytes.data(); }
    const unsigned char *data() const { return m_bytes.data(); }
    std::span<unsigned char> span() { return m_bytes; }
    std::span<const unsigned char> span() const { return m_bytes; }
    QByteArrayView view() const { return {reinterpret_cast<const char *>(m_bytes.data()), qsizetype(m_bytes.size())}; }

    // Wipes and empties.
    void clear();

    // A plain QByteArray copy is not wiped by anyone: only for handing the bytes to a store that keeps them.
    QByteArray toByteArrayUnsafe() const { return view().toByteArray(); }

    friend bool operator==(const SecureBytes &a, const SecureBytes &b);

private:
    std::vector<unsigned char, WipingAllocator<unsigned char>> m_bytes;
};
