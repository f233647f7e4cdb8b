/*
 * Replaces a file so that a reader finds the old bytes or the new ones, never a mix: the contents
 * go to a temporary file beside the target, are synced, then renamed over it.
 */
#include "Storage/VaultStore.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// One write() may take only part of the bytes, so the loop resumes after those; empty contents
// succeed without a call.
bool writeAll(int descriptor, QByteArrayView contents)
{
    const char *data = contents.data();
    qsizetype remaining = contents.size();
    while (remaining > 0) {
        const ssize_t written = ::write(descriptor, data, std::size_t(remaining));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        remaining -= written;
    }
    return true;
}

bool syncFolder(const QByteArray &folder)
{
    const int descriptor = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return synced;
}
} // namespace

namespace AtomicFile {

// False can also mean that only the final folder sync failed, with the new contents already under
// path.
bool replace(const QString &path, QByteArrayView contents)
{
    const QFileInfo target(path);
    const QByteArray folder = QFile::encodeName(target.absolutePath());
    // Same folder, since rename() cannot cross file systems; mkostemp overwrites the X's in place
    // with the real name.
    QByteArray temporary = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName()
                                             + QStringLiteral(".tmp-XXXXXX"));

    // mkstemp creates the file with mode 0600 and a name nobody else can have taken.
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0)
        return false;
    // Synced before the rename, or a crash could leave the target's name on incomplete data.
    const bool written = writeAll(descriptor, contents) && ::fsync(descriptor) == 0;
    const bool closed = ::close(descriptor) == 0;
    if (!written || !closed
        || ::rename(temporary.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    // The rename is durable only once the folder entry is on disk too.
    return syncFolder(folder);
}

} // namespace AtomicFile
