// Runs one of the manager's operations whose derivation runs on a pool thread (setting up the
// vaults, an unlock, a change of the master password after an unlock), then exits the way every Qt
// program does: the application object goes, main returns. Qt's pool threads are detached: the
// pool's wait for them ends before each thread has run its exit work. If OpenSSL still holds
// state for a pool thread then, it frees that state in the thread's exit work, racing its own
// clean-up at exit, which frees every thread's state without a lock.
//
// This program counts the frees OpenSSL makes from a thread's exit work, through its memory
// hooks. At exit, before OpenSSL's clean-up, it waits for the other threads to be gone and judges.
//
// Usage: vellumor_pool_exit_child <vault folder> <password> setup|unlock|change
// Exit: 0 clean; 1 OpenSSL freed state in a thread's exit work; 2 the operation failed;
//       3 the hooks could not be set.

#include "BiometricEnrollmentQuery.h"
#include "Storage/VaultStore.h"
#include "VaultManager.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>

#include <openssl/crypto.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<int> freesInThreadExitWork {0};

pthread_key_t exitMarkerKey;
thread_local bool threadIsExiting = false;

// Created before OpenSSL creates its own key, so it has the lower index and runs first when a
// thread ends: by the time OpenSSL's exit work frees anything, the thread is marked.
void markExiting(void *)
{
    threadIsExiting = true;
}

void *hookedMalloc(size_t size, const char *, int)
{
    if (pthread_getspecific(exitMarkerKey) == nullptr)
        pthread_setspecific(exitMarkerKey, reinterpret_cast<void *>(1));
    return std::malloc(size);
}

void *hookedRealloc(void *block, size_t size, const char *file, int line)
{
    if (block == nullptr)
        return hookedMalloc(size, file, line);
    return std::realloc(block, size);
}

void hookedFree(void *block, const char *, int)
{
    if (block != nullptr && threadIsExiting)
        ++freesInThreadExitWork;
    std::free(block);
}

bool otherThreadsGone()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    return tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() <= 1;
}

void judgeAtExit()
{
    for (int waited = 0; !otherThreadsGone() && waited < 500; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (freesInThreadExitWork.load() > 0) {
        std::fprintf(stderr, "OpenSSL freed %d block(s) in a thread's exit work\n", freesInThreadExitWork.load());
        std::fflush(stderr);
        ::_exit(1);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4)
        return 64;
    // Before anything can touch OpenSSL: its thread key must come after this one.
    pthread_key_create(&exitMarkerKey, markExiting);
    if (!CRYPTO_set_mem_functions(hookedMalloc, hookedRealloc, hookedFree))
        return 3;

    bool succeeded = false;
    {
        QCoreApplication application(argc, argv);
        auto store = VaultStore::open(QString::fromLocal8Bit(argv[1]));
        if (!store)
            return 2;
        VaultManager manager(*store, QStringLiteral("Test Mac"), BiometricEnrollmentQuery::none());
        const QString password = QString::fromLocal8Bit(argv[2]);
        const QByteArray operation = argv[3];
        if (operation == "setup") {
            succeeded = QCoro::waitFor(manager.setup(password, password + QStringLiteral(" decoy"), {})).has_value();
        } else {
            succeeded = QCoro::waitFor(manager.unlock(password)).has_value();
            if (succeeded && operation == "change")
                succeeded = QCoro::waitFor(manager.changeMasterPassword(password + QStringLiteral(" new"))).has_value();
        }
        // OpenSSL has registered its clean-up by now; exit handlers run in reverse order, so the
        // judgement comes first, while the key of OpenSSL's thread exit work still exists.
        std::atexit(judgeAtExit);
    }
    return succeeded ? 0 : 2;
}
