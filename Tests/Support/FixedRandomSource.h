#pragma once

#include "Crypto/RandomSource.h"

#include <QByteArray>

// Hands out the given bytes in order and then fails; an empty source fails at once.
// Lets a test pin a nonce to a published vector, or make the random source break.
class FixedRandomSource : public RandomSource
{
public:
    explicit FixedRandomSource(QByteArray bytes = {})
        : m_bytes(std::move(bytes))
    {
    }
    bool fill(std::span<unsigned char> buffer) const override
    {
        if (qsizetype(buffer.size()) > m_bytes.size() - m_offset)
            return false;
        std::copy_n(m_bytes.constData() + m_offset, buffer.size(), reinterpret_cast<char *>(buffer.data()));
        m_offset += qsizetype(buffer.size());
        return true;
    }

private:
    QByteArray m_bytes;
    mutable qsizetype m_offset = 0;
};
