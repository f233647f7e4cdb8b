#include "MemoryTrimmer.h"

#if VELLUMOR_JEMALLOC
#include <jemalloc/jemalloc.h>
#else
#include <malloc.h>
#endif

#include <string>
#include <utility>

namespace {

// Gives the heap's unused pages back to the system.
void releaseFreeHeap()
{
#if VELLUMOR_JEMALLOC
    // Every arena at once, instead of after jemalloc's decay time.
    static const std::string purgeAll = "arena." + std::to_string(MALLCTL_ARENAS_ALL) + ".purge";
    mallctl(purgeAll.c_str(), nullptr, nullptr, nullptr, 0);
#else
    malloc_trim(0);
#endif
}

} // namespace

MemoryTrimmer::MemoryTrimmer(std::function<void()> releaseMore)
    : m_releaseMore(std::move(releaseMore))
    , m_thread([this] { run(); })
{
}

MemoryTrimmer::~MemoryTrimmer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void MemoryTrimmer::noteBuffer(std::size_t bytes)
{
    if (bytes < largeBufferBytes) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_lastLargeBuffer = Clock::now();
        m_trimming = true;
    }
    m_wake.notify_one();
}

void MemoryTrimmer::run()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        // Asleep until there is something to give back, so an idle server does not wake up every second.
        m_wake.wait(lock, [this] { return m_stopping || m_trimming; });
        if (m_stopping) {
            return;
        }
        m_wake.wait_for(lock, quietPeriod, [this] { return m_stopping; });
        const Clock::duration since = Clock::now() - m_lastLargeBuffer;
        if (since >= trimmingPeriod) {
            m_trimming = false;
        } else if (since >= quietPeriod && !m_stopping) {
            lock.unlock();
            releaseFreeHeap();
            m_releaseMore();
            lock.lock();
        }
    }
}
