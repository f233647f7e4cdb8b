#include "AppFixture.h"
#include "QuickDriver.h"
#include "Views/Root/RootModel.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQmlExtensionPlugin>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

Q_IMPORT_QML_PLUGIN(VellumorPlugin)

// The real application binary on a real X server that the test starts itself: started with an
// empty home folder it opens its window on the setup wizard's first page. What the window shows
// is compared with the root view rendered offscreen in this process for the first-run state and
// for the lock screen: it must look like the first.
class tst_MainWindowX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void firstStartShowsTheSetupWizard();

private:
    QProcess m_xServer;
    QTemporaryDir m_xHome;

    static QString windowID(const QString &title);
    static QImage grabX11Window(const QString &id);
    static QImage renderOffscreen(bool withVault, QSize size);
    static double difference(const QImage &a, const QImage &b);
    // A window whose screen has not been drawn yet is one flat colour below the menu bar.
    static bool blank(const QImage &image);
};

bool tst_MainWindowX11::blank(const QImage &image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    QSet<uchar> values;
    for (int row = grey.height() / 8; row < grey.height(); row += 8) {
        for (int column = 0; column < grey.width(); column += 8)
            values.insert(grey.constScanLine(row)[column]);
    }
    return values.size() < 8;
}

void tst_MainWindowX11::initTestCase()
{
    for (const char *tool : {"Xvfb", "xwininfo", "import"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
    }
    QVERIFY(m_xHome.isValid());

    // With -displayfd the server picks a free display itself and tells its number only once it
    // accepts connections. -noreset: an X server resets whenever its last client leaves, and the
    // window lookups below connect and leave while the application may still be connecting, which
    // then fails.
    const QString serverLog = m_xHome.filePath(QStringLiteral("Xvfb.log"));
    m_xServer.setStandardErrorFile(serverLog);
    m_xServer.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                     QStringLiteral("-noreset")});
    QVERIFY2(m_xServer.waitForStarted(10000), qPrintable(m_xServer.errorString()));
    QByteArray announced;
    const bool ready = QTest::qWaitFor(
        [&] {
            announced += m_xServer.readAllStandardOutput();
            return announced.contains('\n') || m_xServer.state() != QProcess::Running;
        },
        30000);
    bool numbered = false;
    const int display = announced.trimmed().toInt(&numbered);
    if (!ready || !numbered) {
        QFile log(serverLog);
        QFAIL(qPrintable(QStringLiteral("Xvfb did not start: ")
                         + (log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString())));
    }

    // The server runs without an authority file; an empty one keeps a stale cookie out of the clients.
    const QString authority = m_xHome.filePath(QStringLiteral("Xauthority"));
    QFile empty(authority);
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    // This process stays offscreen; only the programs it starts read these.
    qputenv("DISPLAY", QByteArray(":") + QByteArray::number(display));
    qputenv("XAUTHORITY", QFile::encodeName(authority));
}

void tst_MainWindowX11::cleanupTestCase()
{
    if (m_xServer.state() != QProcess::NotRunning) {
        m_xServer.terminate();
        if (!m_xServer.waitForFinished(10000)) {
            m_xServer.kill();
            m_xServer.waitForFinished(10000);
        }
    }
}

QString tst_MainWindowX11::windowID(const QString &title)
{
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-name"), title});
    if (!info.waitForFinished(10000) || info.exitCode() != 0)
        return {};
    const auto match = QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)"))
                           .match(QString::fromUtf8(info.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1) : QString();
}

QImage tst_MainWindowX11::grabX11Window(const QString &id)
{
    QProcess import;
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), id, QStringLiteral("png:-")});
    if (!import.waitForFinished(20000) || import.exitCode() != 0)
        return {};
    return QImage::fromData(import.readAllStandardOutput(), "PNG");
}

QImage tst_MainWindowX11::renderOffscreen(bool withVault, QSize size)
{
    AppFixture fixture;
    if (withVault)
        fixture.addQuickVault(QStringLiteral("hunter22"));
    RootModel model(fixture.start());
    QQmlApplicationEngine engine;
    QQuickWindow *window = QuickDriver::load(engine, QStringLiteral("Views/Root/Main.qml"),
                                             {{QStringLiteral("model"), QVariant::fromValue(&model)}});
    if (!QuickDriver::waitForWindow(window))
        return {};
    window->resize(size);
    // Let the screen fade in completely.
    QTest::qWait(1500);
    return window->grabWindow();
}

double tst_MainWindowX11::difference(const QImage &a, const QImage &b)
{
    // Compare small grey versions: what matters is the layout, not how each renderer antialiases.
    const QSize small(98, 64);
    const QImage x
        = a.convertToFormat(QImage::Format_Grayscale8).scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage y
        = b.convertToFormat(QImage::Format_Grayscale8).scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double sum = 0;
    for (int row = 0; row < small.height(); ++row) {
        const uchar *p = x.constScanLine(row);
        const uchar *q = y.constScanLine(row);
        for (int column = 0; column < small.width(); ++column)
            sum += std::abs(int(p[column]) - int(q[column]));
    }
    return sum / (small.width() * small.height());
}

void tst_MainWindowX11::firstStartShowsTheSetupWizard()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(VELLUMOR_BINARY_DIR "/App/vellumor"), {});
    QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
    const auto stop = qScopeGuard([&app] {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(10000);
        }
    });

    QString id;
    [[maybe_unused]] const bool ended = QTest::qWaitFor(
        [&] { return app.state() != QProcess::Running || !(id = windowID(QStringLiteral("Vellumor"))).isEmpty(); },
        60000);
    QVERIFY2(app.state() == QProcess::Running, "the application ended before showing its window");
    QVERIFY2(!id.isEmpty(), "no window titled Vellumor appeared");
    // The screen fades in; wait until two grabs in a row agree (to within the renderer's noise).
    QImage shown;
    int steady = 0;
    QStringList seen; // what each grab looked like, for the failure message
    const bool settled = QTest::qWaitFor(
        [&] {
            QTest::qWait(250);
            const QImage previous = shown;
            shown = grabX11Window(id);
            if (shown.isNull()) {
                seen.append(QStringLiteral("none(%1)").arg(id));
                // The toolkit may have replaced the native window since it was first found: look it up again.
                if (const QString current = windowID(QStringLiteral("Vellumor")); !current.isEmpty())
                    id = current;
            } else if (blank(shown)) {
                seen.append(QStringLiteral("blank"));
            } else if (!previous.isNull()) {
                seen.append(QString::number(difference(shown, previous), 'f', 2));
            }
            const bool same
                = !shown.isNull() && !blank(shown) && !previous.isNull() && difference(shown, previous) < 0.2;
            steady = same ? steady + 1 : 0;
            return steady >= 3;
        },
        60000);
    if (!settled) {
        if (!shown.isNull())
            shown.save(QuickDriver::screenshotFolder() + QStringLiteral("/app-first-start-unsettled.png"));
        QFAIL(qPrintable(QStringLiteral("the window did not settle: ") + seen.join(u' ')));
    }
    QCOMPARE(app.state(), QProcess::Running);
    QCOMPARE(shown.size(), QSize(980, 640));
    QVERIFY(QDir().mkpath(QuickDriver::screenshotFolder()));
    QVERIFY(shown.save(QuickDriver::screenshotFolder() + QStringLiteral("/app-first-start.png")));

    // Nothing is written before the wizard is completed.
    const QString vaults = home.filePath(QStringLiteral(".local/share/Vellumor/Vaults"));
    QVERIFY(QDir(vaults).entryList(QDir::Files).isEmpty());

    app.terminate();
    QVERIFY(app.waitForFinished(10000));

    const QImage setup = renderOffscreen(false, shown.size());
    const QImage lock = renderOffscreen(true, shown.size());
    QVERIFY(!setup.isNull() && !lock.isNull());
    setup.save(QuickDriver::screenshotFolder() + QStringLiteral("/reference-first-start.png"));
    lock.save(QuickDriver::screenshotFolder() + QStringLiteral("/reference-lock.png"));
    const double toSetup = difference(shown, setup);
    const double toLock = difference(shown, lock);
    qInfo("mean grey difference to the first-run render %.2f, to the lock screen render %.2f", toSetup, toLock);
    QVERIFY(toSetup < toLock);
    QVERIFY(toSetup < 3.0);
}

int main(int argc, char *argv[])
{
    // This process renders its references offscreen; only the application uses the X server.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QuickDriver::prepareApplication();
    QGuiApplication app(argc, argv);
    tst_MainWindowX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_MainWindowX11.moc"
