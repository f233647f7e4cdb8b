#include "SyncCompanion.h"

#include "Console.h"

#include <QString>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {
char **rememberedArguments = nullptr;

// The folder of the running executable, so that the companion is found beside it wherever the
// two are installed or built, and never through PATH.
std::string ownFolder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    const std::string executable(path, std::size_t(length));
    const auto slash = executable.rfind('/');
    return slash == std::string::npos ? std::string() : executable.substr(0, slash);
}
} // namespace

namespace SyncCompanion {

void rememberArguments(char **argv)
{
    rememberedArguments = argv;
}

ExitCode handOver()
{
    const std::string folder = ownFolder();
    if (folder.empty() || !rememberedArguments) {
        Console::error(QStringLiteral("找不到 %1").arg(QLatin1String(programName)));
        return ExitCode::failure;
    }
    const std::string companion = folder + '/' + programName;
    ::execv(companion.c_str(), rememberedArguments);
    Console::error(QStringLiteral("无法启动 %1：%2")
                       .arg(QString::fromStdString(companion), QString::fromLocal8Bit(std::strerror(errno))));
    return ExitCode::failure;
}

} // namespace SyncCompanion
