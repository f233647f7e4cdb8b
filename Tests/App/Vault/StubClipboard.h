#pragma once

#include "Views/Seams/SecretClipboard.h"

#include <QList>
#include <QObject>
#include <QString>

// Stands in for the shell's clipboard: records every copy with its delay.
class StubClipboard : public QObject, public SecretClipboard
{
    Q_OBJECT

public:
    struct Copy
    {
        QString text;
        double seconds;
    };

    void copy(const QString &text, double seconds) override { copies.append({text, seconds}); }

    QList<Copy> copies;
};
