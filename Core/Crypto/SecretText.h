#pragma once

#include <QByteArray>
#include <QString>

// The text of a secret (a password, a token, a line to rate). Its characters are wiped when it is
// released or replaced. Only hand text() to work that is over by then: the wipe reaches every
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
    bool isEmpty() const { return m_text.isEmpty(); }
    // Wipes the current text and holds characters of its own with the new text, so that wiping them
    // never reaches a string that someone else still uses.
    void assign(const QString &text);
    // Wipes and empties.
    void clear() { wipe(); }

private:
    void wipe();

    QString m_text;
};

// A copy with characters of its own (a plain copy shares them).
QString detachedCopy(const QString &text);

// Wipes the characters of a string built at run time (never a literal, whose characters are not
// ours to overwrite), whoever else shares them, and empties it. The whole allocation is wiped, so
// text that a shortened string held before goes too.
void wipeText(QString &text);
void wipeText(QByteArray &bytes);

// Wipes the characters only when no other string shares them, then empties the string. For copies
// whose other holders may still be in use: the last holder to go through here wipes.
void wipeIfSoleOwner(QString &text);
void wipeIfSoleOwner(QByteArray &bytes);
