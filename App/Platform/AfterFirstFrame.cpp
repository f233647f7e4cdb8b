#include "Platform/AfterFirstFrame.h"

#include <QQuickWindow>
#include <QTimer>

#include <memory>
#include <utility>

namespace AfterFirstFrame {

void run(QQuickWindow *window, std::function<void()> work, std::chrono::milliseconds fallback)
{
    // Both triggers can be queued before either runs; whichever comes first takes the work.
    auto *context = new QObject(window);
    auto pending = std::make_shared<std::function<void()>>(std::move(work));
    const auto fire = [context, pending] {
        if (!*pending)
            return;
        const std::function<void()> job = std::exchange(*pending, nullptr);
        context->deleteLater();
        job();
    };
    // A threaded render loop swaps on its render thread: queued, the work runs on the window's thread.
    QObject::connect(window, &QQuickWindow::frameSwapped, context, fire, Qt::QueuedConnection);
    QTimer::singleShot(fallback, context, fire);
}

} // namespace AfterFirstFrame
