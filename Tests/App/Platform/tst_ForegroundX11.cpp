// The application's state, clipboard and window on a real X server with a real window manager
// (started by with-x-session.sh), next to another X client: giving that client the focus leaves a
// copied password pasteable there with the vault still open; minimising the window locks the vault
// at once (auto-lock 0) but leaves the clipboard to its own 60 seconds.
#include "AppFixture.h"
#include "ManualScheduler.h"
#include "Platform/Clipboard.h"
#include "Platform/ScenePhaseWatcher.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using Phase = VaultManager::Phase;

namespace {
const QString password = QStringLiteral("hunter22");
const QString copied = QStringLiteral("Tr0ub4dor&3 correct horse");

class MainWindow : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkBlue); }
};

// The other application, driven line by line (see ClipboardPeer.cpp). Every wait runs this
// process's event loop: the peer's clipboard read is answered by this process's X connection.
class Peer
{
public:
    bool start()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(VELLUMOR_CLIPBOARD_PEER), {});
        return m_process.waitForStarted(10000) && nextLine() == "shown";
    }
    ~Peer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QByteArray ask(const QByteArray &command)
    {
        m_process.write(command + '\n');
        return nextLine();
    }
    std::optional<QString> clipboardText()
    {
        // An empty clipboard gives "clipboard" alone: the line's trailing blank is trimmed.
        const QByteArray line = ask("read");
        if (!line.startsWith("clipboard"))
            return std::nullopt;
        return QString::fromUtf8(QByteArray::fromBase64(line.mid(9).trimmed()));
    }

private:
    QByteArray nextLine()
    {
        if (!QTest::qWaitFor([this] { return m_process.canReadLine() || m_process.state() != QProcess::Running; },
                             20000))
            return {};
        return m_process.readLine().trimmed();
    }
    QProcess m_process;
};

bool xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    // Waited for with this process's event loop running, for the window manager's messages to us.
    return QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, 20000) && tool.exitCode() == 0;
}
} // namespace

class tst_ForegroundX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void focusElsewhereKeepsTheVaultOpenMinimisingLocksAndTheClipboardWaitsItsTime();
};

void tst_ForegroundX11::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "xdotool is not installed");
}

void tst_ForegroundX11::focusElsewhereKeepsTheVaultOpenMinimisingLocksAndTheClipboardWaitsItsTime()
{
    ManualScheduler scheduler;
    Clipboard clipboard(QGuiApplication::clipboard(), scheduler);
    AppFixture fixture;
    auto environment = fixture.environment();
    environment.clipboard = &clipboard;
    fixture.addQuickVault(password);
    fixture.start(environment); // auto-lock 0: lock as soon as the application leaves the foreground
    fixture.unlock(password);

    MainWindow window;
    window.setTitle(QStringLiteral("Vellumor"));
    window.setGeometry(100, 100, 480, 320);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window, 20000));
    ScenePhaseWatcher watcher(*fixture.appState, &window);
    QVERIFY(watcher.inForeground());

    clipboard.copy(copied, Clipboard::standardDelaySeconds);

    // The other application takes the focus, through the window manager.
    Peer peer;
    QVERIFY(peer.start());
    QVERIFY(xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^clipboard peer$"),
                     QStringLiteral("windowactivate"), QStringLiteral("--sync")}));
    QTRY_VERIFY_WITH_TIMEOUT(!window.isActive(), 20000);
    QCOMPARE(peer.ask("active?"), QByteArray("active yes"));
    QCOMPARE(QGuiApplication::applicationState(), Qt::ApplicationInactive);

    // The password can be pasted there, and the vault is still open.
    QCOMPARE(peer.clipboardText(), std::optional(copied));
    QCOMPARE(fixture.manager().phase(), Phase::unlocked);
    QVERIFY(watcher.inForeground());

    // Minimised through the window manager: locked at once.
    QVERIFY(xdotool({QStringLiteral("windowminimize"), QStringLiteral("--sync"), QString::number(window.winId())}));
    QTRY_COMPARE_WITH_TIMEOUT(window.visibility(), QWindow::Minimized, 20000);
    QTRY_COMPARE(fixture.manager().phase(), Phase::locked);
    QVERIFY(fixture.appState->backgroundedAt());

    // The clipboard still holds the password until its 60 seconds are over.
    QCOMPARE(peer.clipboardText(), std::optional(copied));
    QCOMPARE(scheduler.delayed().size(), 1);
    QCOMPARE(scheduler.delayed().constFirst().delay, std::chrono::milliseconds(60'000));
    QSignalSpy finished(&clipboard, &Clipboard::autoClearFinished);
    scheduler.fire(0);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.constFirst().constFirst().toBool(), true); // it still held our copy, and was emptied
    QCOMPARE(peer.clipboardText(), std::optional(QString()));
}

int main(int argc, char *argv[])
{
    // The X server of with-x-session.sh, not the offscreen platform the other tests use.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    tst_ForegroundX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ForegroundX11.moc"
