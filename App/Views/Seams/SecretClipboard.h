#pragma once

#include <QString>

// Where the screens copy secrets (passwords, user names, one-time codes) to.
class SecretClipboard
{
public:
    virtual ~SecretClipboard() = default;

    // Puts text on the clipboard and takes it off again after seconds, if nothing else was copied
    // in the meantime.
    virtual void copy(const QString &text, double seconds) = 0;
};
