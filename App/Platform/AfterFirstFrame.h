#pragma once

#include <chrono>
#include <functional>

class QQuickWindow;

// Start-up work that the first window does not need (tray, session signals, secret-store reads: each a
// D-Bus round trip, or a bus started on demand) waits until the window has shown its first frame.
namespace AfterFirstFrame {

// Runs work once, on the window's thread, after the window's first frame is swapped; a window that draws
// nothing within fallback (hidden, or on a display that never exposes it) runs it then. Nothing runs if the
// window is destroyed first.
void run(QQuickWindow *window, std::function<void()> work,
         std::chrono::milliseconds fallback = std::chrono::milliseconds(1000));

} // namespace AfterFirstFrame
