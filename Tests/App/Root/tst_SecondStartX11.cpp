/*
 * Starts a private X server and openbox, runs the built application twice against them and watches
 * from outside, through xwininfo and xprop, what happens to its window. initTestCase starts the
 * server, puts its display into the test's own environment and only then starts the window
 * manager; the tools and the application inherit that display. Window changes pass through several
 * processes, so they are mostly polled with a time limit instead of being checked once.
 * cleanupTestCase stops the two in reverse order.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The real application binary twice on an X server with a window manager (openbox), both started by
// the test: the second start must end at once with status 0 and bring the first one's window in
// front and focused, whether another window covers it or it was minimised.
class tst_SecondStartX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void secondStartRaisesTheRunningWindow();

private:
    QProcess m_xServer;
    QProcess m_windowManager;
    QTemporaryDir m_xHome;

    static QString run(const QString &program, const QStringList &arguments);
    static QString windowID(const QString &title);
    // The window ids in a root window property, such as _NET_ACTIVE_WINDOW.
    static QList<quint64> rootWindows(const QString &property);
    static void stop(QProcess &process);
};

// Returns the program's standard output, or an empty string if it could not start, took over 10
// seconds or ended with a non-zero status. Callers that poll take the empty string as "not there
// yet" and try again.
QString tst_SecondStartX11::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString tst_SecondStartX11::windowID(const QString &title)
{
    // A line such as: Window id: 0x1400007 "Vellumor" gives "0x1400007". The prefix stays, since
    // the id is handed back to xprop and xdotool as text.
    const auto match = QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)"))
                           .match(run(QStringLiteral("xwininfo"), {QStringLiteral("-name"), title}));
    return match.hasMatch() ? match.captured(1) : QString();
}

QList<quint64> tst_SecondStartX11::rootWindows(const QString &property)
{
    const QString text = run(QStringLiteral("xprop"), {QStringLiteral("-root"), property});
    QList<quint64> ids;
    auto matches = QRegularExpression(QStringLiteral("0x[0-9a-f]+")).globalMatch(text);
    // "window id # 0x1400007, 0x1600003" gives two ids in the order of the property. A property
    // that is not set prints no hexadecimal number and so gives an empty list.
    while (matches.hasNext())
        ids.append(matches.next().captured().toULongLong(nullptr, 16));
    return ids;
}

void tst_SecondStartX11::stop(QProcess &process)
{
    // Also covers a process that was never started, so cleaning up works after a failure at any
    // earlier step.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

void tst_SecondStartX11::initTestCase()
{
    // Checked up front, because run() answers a missing tool with an empty string, which would
    // later look like a window that never appeared.
    for (const char *tool : {"Xvfb", "openbox", "xwininfo", "xprop", "xmessage", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
    }
    QVERIFY(m_xHome.isValid());
    // -displayfd: the server picks a free display and tells it once it accepts connections;
    // -noreset: the short-lived xprop and xwininfo clients must not make it reset.
    const QString serverLog = m_xHome.filePath(QStringLiteral("Xvfb.log"));
    m_xServer.setStandardErrorFile(serverLog);
    m_xServer.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                     QStringLiteral("-noreset")});
    QVERIFY2(m_xServer.waitForStarted(10000), qPrintable(m_xServer.errorString()));
    QByteArray announced;
    // The number can arrive in pieces, so the wait is for the line end: "9" alone might be the
    // start of "99". A server that has died ends the wait early.
    const bool ready = QTest::qWaitFor(
        [&] {
            announced += m_xServer.readAllStandardOutput();
            return announced.contains('\n') || m_xServer.state() != QProcess::Running;
        },
        30000);
    bool numbered = false;
    const int display = announced.trimmed().toInt(&numbered);
    // The wait also succeeds when the server exits, so the number is checked as well: "99\n" gives
    // display 99, while empty output fails to convert and the server's log is shown.
    if (!ready || !numbered) {
        QFile log(serverLog);
        QFAIL(qPrintable(QStringLiteral("Xvfb did not start: ")
                         + (log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString())));
    }
    const QString authority = m_xHome.filePath(QStringLiteral("Xauthority"));
    // The server runs without an authority file, so clients need no cookie; this empty file keeps
    // them from reading the user's own.
    QFile empty(authority);
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    // Must come before the systemEnvironment() calls, which copy the variables as they are at that
    // moment.
    qputenv("DISPLAY", QByteArray(":") + QByteArray::number(display));
    qputenv("XAUTHORITY", QFile::encodeName(authority));

    // The window manager is ready once it announces itself on the root window.
    QProcessEnvironment wmEnvironment = QProcessEnvironment::systemEnvironment();
    // A home of its own keeps the user's openbox settings from changing how windows are focused
    // and stacked.
    wmEnvironment.insert(QStringLiteral("HOME"), m_xHome.path());
    wmEnvironment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_xHome.filePath(QStringLiteral(".config")));
    m_windowManager.setProcessEnvironment(wmEnvironment);
    m_windowManager.setStandardErrorFile(m_xHome.filePath(QStringLiteral("openbox.log")));
    m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    QVERIFY2(m_windowManager.waitForStarted(10000), qPrintable(m_windowManager.errorString()));
    QVERIFY2(QTest::qWaitFor([] { return !rootWindows(QStringLiteral("_NET_SUPPORTING_WM_CHECK")).isEmpty(); }, 30000),
             "openbox did not start");
}

void tst_SecondStartX11::cleanupTestCase()
{
    // The window manager is a client of the server, so it goes first and can still end in an
    // orderly way.
    stop(m_windowManager);
    stop(m_xServer);
}

void tst_SecondStartX11::secondStartRaisesTheRunningWindow()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both starts get this one environment, so they share the same home and runtime folders, apart
    // from those of the user's session.
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Overrides a platform such as offscreen inherited from the test run, with which no X window
    // would appear.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const QString binary = QStringLiteral(VELLUMOR_BINARY_DIR "/App/vellumor");

    QProcess first;
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(binary, {});
    QVERIFY2(first.waitForStarted(10000), qPrintable(first.errorString()));
    QProcess cover;
    // Declared after both processes, so it runs before their destructors, also when a failed check
    // returns early.
    const auto cleanUp = qScopeGuard([&] {
        stop(cover);
        stop(first);
    });
    // The window counts once the window manager manages it (the toolkit may replace a native window
    // it has just made, so the id is looked up again until then).
    QString id;
    quint64 window = 0;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     // Stops waiting at once if the application has ended; the state check after
                     // the wait then reports it.
                     if (first.state() != QProcess::Running)
                         return true;
                     id = windowID(QStringLiteral("Vellumor"));
                     window = id.toULongLong(nullptr, 16);
                     return window != 0 && rootWindows(QStringLiteral("_NET_CLIENT_LIST")).contains(window);
                 },
                 60000),
             "no window titled Vellumor appeared");
    QCOMPARE(first.state(), QProcess::Running);
    // The class the desktop entry's StartupWMClass names, and the application icon for the title bar.
    QVERIFY(run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("WM_CLASS")})
                .contains(QStringLiteral("\"vellumor\", \"Vellumor\"")));
    // Only the presence and type of the property matter, so -len keeps xprop from printing the
    // whole icon.
    QVERIFY(
        run(QStringLiteral("xprop"),
            {QStringLiteral("-id"), id, QStringLiteral("-len"), QStringLiteral("16"), QStringLiteral("_NET_WM_ICON")})
            .contains(QStringLiteral("_NET_WM_ICON(CARDINAL)")));

    // Covered by another application's window, which has the focus.
    cover.start(QStringLiteral("xmessage"),
                {QStringLiteral("-geometry"), QStringLiteral("1200x760+0+0"), QStringLiteral("-title"),
                 QStringLiteral("cover"), QStringLiteral("another application")});
    QVERIFY(cover.waitForStarted(10000));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const QString coverID = windowID(QStringLiteral("cover"));
                     // The empty id is ruled out first: it would convert to 0, which is also what
                     // value(0) gives when no window is active, and the two would match.
                     return !coverID.isEmpty()
                         && rootWindows(QStringLiteral("_NET_ACTIVE_WINDOW")).value(0)
                         == coverID.toULongLong(nullptr, 16);
                 },
                 30000),
             "the covering window did not take the focus");

    const auto topWindow = [] {
        const QList<quint64> stacking = rootWindows(QStringLiteral("_NET_CLIENT_LIST_STACKING"));
        // The list runs from bottom to top. The 0 for an empty list can't equal the application's
        // window, whose id was checked to be non-zero.
        return stacking.isEmpty() ? 0 : stacking.last();
    };
    // A failed check inside this lambda returns only from the lambda, so each call is followed by
    // a look at currentTestFailed().
    const auto startAgain = [&](const char *what) {
        QProcess second;
        second.setProcessEnvironment(environment);
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(binary, {});
        // A second start that stayed open as an application of its own would run into this time
        // limit.
        QVERIFY2(second.waitForFinished(30000), what);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);
        // In front (last in the stacking order) and focused.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return rootWindows(QStringLiteral("_NET_ACTIVE_WINDOW")).value(0) == window
                             && topWindow() == window;
                     },
                     20000),
                 what);
        // Still the one window of the one application.
        QCOMPARE(windowID(QStringLiteral("Vellumor")), id);
    };
    startAgain("the second start did not raise the covered window");
    if (QTest::currentTestFailed())
        return;

    // Minimised.
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), id}), 0);
    // xdotool's success means only that the request was sent. The window is still active and on
    // top from the step before, so without this wait the next check could pass before it was ever
    // minimised.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_STATE")})
                         .contains(QStringLiteral("_NET_WM_STATE_HIDDEN"));
                 },
                 20000),
             "the window did not minimise");
    startAgain("the second start did not bring back the minimised window");
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_STATE")})
                 .contains(QStringLiteral("_NET_WM_STATE_HIDDEN")));
}

int main(int argc, char *argv[])
{
    // The test shows no window itself, so it needs no display here; DISPLAY is set later, in
    // initTestCase.
    QCoreApplication app(argc, argv);
    tst_SecondStartX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SecondStartX11.moc"
