#pragma once

#include <QList>
#include <QMetaObject>

#include <functional>

class QObject;

// The menu commands (menus, shortcuts, tray) as the vault screen receives them.
class MenuCommands
{
public:
    struct Handlers
    {
        std::function<void()> newEntry;
        std::function<void()> lock;
        std::function<void()> sync;
    };

    virtual ~MenuCommands() = default;

    // Calls the handler of each command posted from now on, in receiver's thread, until receiver is
    // destroyed or the connections are dropped.
    virtual QList<QMetaObject::Connection> route(QObject *receiver, Handlers handlers) = 0;
};
