#pragma once

#include <QList>
#include <QObject>
#include <QString>

// Stands in for the shell's clipboard: records every copy with its delay.
class StubClipboard : public QObject
{
    Q_OBJECT

public:
    struct Copy
    {
        QString text;
        double seconds;
    };

    Q_INVOKABLE void copy(const QString &text, double seconds) { copies.append({text, seconds}); }

    QList<Copy> copies;
};
