#pragma once

// Qt's pool threads are detached: once the pool reports them finished they still run their
// thread-exit work, OpenSSL's release of its per-thread state among it. A process that exits
// right then races that work against OpenSSL's own clean-up at exit.
namespace WorkerThreads {
// Waits (briefly, at most timeoutMs) until the main thread is the process's only thread.
void waitUntilGone(int timeoutMs = 1000);
} // namespace WorkerThreads
