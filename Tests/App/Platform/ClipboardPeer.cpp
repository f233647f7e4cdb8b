// A second X client for the desktop tests: another application with a window of its own that can
// take the focus and read the clipboard, as a browser or a terminal would when the user pastes.
// Commands arrive one per line on standard input; each answer is one line on standard output:
//   "read"    -> "clipboard <Base64 of the clipboard's text>"
//   "active?" -> "active yes" or "active no"
// Once its window is shown it prints "shown".
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {
class PeerWindow : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan); }
};

void answer(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    PeerWindow window;
    window.setTitle(QStringLiteral("clipboard peer"));
    window.setGeometry(700, 100, 320, 200);
    window.show();

    QTimer shown;
    shown.setInterval(20);
    QObject::connect(&shown, &QTimer::timeout, &window, [&] {
        if (window.isExposed()) {
            shown.stop();
            answer("shown");
        }
    });
    shown.start();

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, count);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (command == "read")
                answer("clipboard " + QGuiApplication::clipboard()->text(QClipboard::Clipboard).toUtf8().toBase64());
            else if (command == "active?")
                answer(window.isActive() ? "active yes" : "active no");
        }
    });
    return app.exec();
}
