#include "Platform/StartTrace.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cstdio>
#include <ctime>

#include <unistd.h>

namespace StartTrace {

namespace {
bool tracing = false;
double startedMs = 0;

double bootClockMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The process's start in the boot clock, from /proc (in clock ticks, usually 10 ms); the time now when unreadable.
double processStartMs()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return bootClockMs();
    const QByteArray line = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold spaces; starttime is field 22.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    constexpr qsizetype startTimeIndex = 22 - 3;
    bool ok = false;
    const double ticks = fields.size() > startTimeIndex ? fields[startTimeIndex].toDouble(&ok) : 0;
    return ok ? ticks * 1e3 / double(::sysconf(_SC_CLK_TCK)) : bootClockMs();
}
} // namespace

void begin()
{
    tracing = qEnvironmentVariableIntValue("VELLUMOR_START_TRACE") == 1;
    if (!tracing)
        return;
    startedMs = processStartMs();
    mark("main");
}

void mark(const char *step)
{
    if (tracing)
        std::fprintf(stderr, "%7.1f %s\n", bootClockMs() - startedMs, step);
}

} // namespace StartTrace
