#pragma once

#include <QString>

// The text of a secret the tool has read (a password, a token, a line to rate). Its characters are
// wiped when it is released. Only hand text() to work that is over by then: the wipe reaches every
// shallow copy of the text, since they share its characters.
class SecretText
{
public:
    SecretText() = default;
    explicit SecretText(QString text)
        : m_text(std::move(text))
    {
    }
    SecretText(SecretText &&other) noexcept;
    SecretText &operator=(SecretText &&other) noexcept;
    SecretText(const SecretText &) = delete;
    SecretText &operator=(const SecretText &) = delete;
    ~SecretText();

    const QString &text() const { return m_text; }

private:
    void wipe();

    QString m_text;
};

// Wipes the characters of a string that the tool built itself (never a literal, whose characters
// are not ours to overwrite), whoever else shares them.
void wipeText(QString &text);
