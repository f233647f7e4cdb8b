#include "SecretText.h"

#include <openssl/crypto.h>

void wipeText(QString &text)
{
    // Static text (literals) has no header and lives in read-only memory; everything read at run
    // time has one. Writing through constData() does not detach, so shared copies are wiped too.
    if (text.isEmpty() || !text.data_ptr().isMutable())
        return;
    OPENSSL_cleanse(const_cast<QChar *>(text.constData()), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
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

void SecretText::wipe()
{
    wipeText(m_text);
}
