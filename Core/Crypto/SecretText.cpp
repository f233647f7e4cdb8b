#include "Crypto/SecretText.h"

#include <openssl/crypto.h>

namespace {
// Static text (literals) has no header and lives in read-only memory; everything made at run time
// has one. Writing through the allocation's start does not detach, so shared copies are wiped too.
template<typename Text> void wipeAllocation(Text &text)
{
    auto &pointer = text.data_ptr();
    if (pointer.isMutable() && pointer.constAllocatedCapacity() > 0) {
        using Unit = std::remove_cvref_t<decltype(*pointer.data())>;
        Unit *start = const_cast<Unit *>(pointer.data()) - pointer.freeSpaceAtBegin();
        OPENSSL_cleanse(start, std::size_t(pointer.constAllocatedCapacity()) * sizeof(Unit));
    }
    text.clear();
}

template<typename Text> void wipeIfSole(Text &text)
{
    if (text.isDetached())
        wipeAllocation(text);
    else
        text.clear();
}
} // namespace

QString detachedCopy(const QString &text)
{
    return text.isEmpty() ? QString() : QString(text.constData(), text.size());
}

void wipeText(QString &text)
{
    wipeAllocation(text);
}

void wipeText(QByteArray &bytes)
{
    wipeAllocation(bytes);
}

void wipeIfSoleOwner(QString &text)
{
    wipeIfSole(text);
}

void wipeIfSoleOwner(QByteArray &bytes)
{
    wipeIfSole(bytes);
}

SecretText::SecretText(SecretText &&other) noexcept
    : m_text(std::move(other.m_text))
{
    other.m_text = QString();
}

SecretText &SecretText::operator=(SecretText &&other) noexcept
{
    if (this != &other) {
        wipe();
        m_text = std::move(other.m_text);
        other.m_text = QString();
    }
    return *this;
}

SecretText::~SecretText()
{
    wipe();
}

void SecretText::assign(const QString &text)
{
    if (text == m_text)
        return;
    QString own = detachedCopy(text);
    wipe();
    m_text = std::move(own);
}

void SecretText::wipe()
{
    wipeText(m_text);
}
