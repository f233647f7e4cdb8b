/*
 * Polls the process's thread list under /proc every half millisecond until one entry remains or
 * the time limit passes.
 */
#include "WorkerThreads.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>

namespace WorkerThreads {

void waitUntilGone(int timeoutMs)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    QElapsedTimer timer;
    timer.start();
    while (tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() > 1 && timer.elapsed() < timeoutMs)
        QThread::usleep(500);
}

} // namespace WorkerThreads
