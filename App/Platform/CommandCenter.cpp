#include "CommandCenter.h"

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
