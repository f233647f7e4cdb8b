#pragma once

#include <QCoroTask>

// Runs the event loop until the task has finished and gives its result. For tests only.
template<typename T> T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}
