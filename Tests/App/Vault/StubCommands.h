/*
 * Connects each menu signal to its own handler, so a test that emits a signal runs the handler as
 * a menu choice would. The receiver is the connection context, so its destruction ends all three.
 */
#pragma once

#include "Views/Seams/MenuCommands.h"

#include <QObject>

// Stands in for the shell's command centre: the three menu-command signals.
class StubCommands : public QObject, public MenuCommands
{
    Q_OBJECT

public:
    QList<QMetaObject::Connection> route(QObject *receiver, Handlers handlers) override
    {
        return {connect(this, &StubCommands::vellumorNewEntry, receiver, std::move(handlers.newEntry)),
                connect(this, &StubCommands::vellumorLock, receiver, std::move(handlers.lock)),
                connect(this, &StubCommands::vellumorSync, receiver, std::move(handlers.sync))};
    }

signals:
    void vellumorNewEntry();
    void vellumorLock();
    void vellumorSync();
};
