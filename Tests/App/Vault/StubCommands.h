#pragma once

#include <QObject>

// Stands in for the shell's command centre: the three menu-command signals.
class StubCommands : public QObject
{
    Q_OBJECT

signals:
    void vellumorNewEntry();
    void vellumorLock();
    void vellumorSync();
};
