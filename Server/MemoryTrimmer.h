#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

// Hands the heap memory of large request and answer buffers back to the system once they are gone.
// The allocator keeps freed memory for reuse in each of its arenas, so a few multi-megabyte blobs handled
// at once would otherwise leave the server holding a hundred megabytes or more for a long while.
//
// Trimming waits until no large buffer has been seen for a second, so a burst of large requests reuses
// its memory undisturbed; it then repeats every second for a while, since an answer to a slow client is
// freed only when its last byte is written or its write times out.
class MemoryTrimmer
{
public:
    // Buffers from this size on count as large.
    static constexpr std::size_t largeBufferBytes = 1024 * 1024;

    // `releaseMore` gives back what others hold for large requests (the database's maps of its file); it
    // runs on the trimmer's thread, right after the heap is trimmed.
    explicit MemoryTrimmer(std::function<void()> releaseMore);
    ~MemoryTrimmer();
    MemoryTrimmer(const MemoryTrimmer &) = delete;
    MemoryTrimmer &operator=(const MemoryTrimmer &) = delete;

    // Cheap for the buffers of ordinary requests: one comparison.
    void noteBuffer(std::size_t bytes);

private:
    using Clock = std::chrono::steady_clock;
    void run();

    static constexpr std::chrono::seconds quietPeriod {1};
    // Longer than the default write time-out an answer may take, with a margin.
    static constexpr std::chrono::seconds trimmingPeriod {30};

    std::function<void()> m_releaseMore;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    Clock::time_point m_lastLargeBuffer;
    bool m_trimming = false; // a large buffer was seen less than trimmingPeriod ago
    bool m_stopping = false;
    std::thread m_thread;
};
