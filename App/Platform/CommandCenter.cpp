/*
 * Turns a posted name into the matching signal, and connects a receiver's three handlers to those
 * signals.
 */
#include "Platform/CommandCenter.h"

bool CommandCenter::post(const QString &name)
{
    if (name == newEntryName)
        emit vellumorNewEntry();
    else if (name == lockName)
        emit vellumorLock();
    else if (name == syncName)
        emit vellumorSync();
    else
        return false;
    return true;
}

QList<QMetaObject::Connection> CommandCenter::route(QObject *receiver, Handlers handlers)
{
    // The returned connections let the caller end the routing early; otherwise it ends when
    // receiver is destroyed.
    return {
        connect(this, &CommandCenter::vellumorNewEntry, receiver, std::move(handlers.newEntry)),
        connect(this, &CommandCenter::vellumorLock, receiver, std::move(handlers.lock)),
        connect(this, &CommandCenter::vellumorSync, receiver, std::move(handlers.sync)),
    };
}
