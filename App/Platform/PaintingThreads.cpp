#include "Platform/PaintingThreads.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

void PaintingThreads::reserve()
{
    // Derivations take at most one thread per vault (two after first-run setup); painting needs
    // only a few short tasks.
    constexpr int spare = 4;
    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(std::max(pool->maxThreadCount(), QThread::idealThreadCount() + spare));
}
