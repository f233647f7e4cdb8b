#include "Platform/Accessibility.h"
#include "Platform/AfterFirstFrame.h"
#include "Platform/AppFont.h"
#include "Platform/AppIcon.h"
#include "Platform/Clipboard.h"
#include "Platform/FreedMemoryFilling.h"
#include "Platform/PaintingThreads.h"
#include "Platform/RendererChoice.h"
#include "Platform/ScenePhaseWatcher.h"
#include "Platform/SessionLockMonitor.h"
#include "Platform/SingleInstance.h"
#include "Platform/StartTrace.h"
#include "Platform/SystemInfo.h"
#include "Platform/TrayMenu.h"
#include "State/AppState.h"
#include "Storage/FprintdBiometricCheck.h"
#include "Storage/KeychainHelper.h"
#include "Storage/SecretServiceStore.h"
#include "Views/Root/RootModel.h"

#include <QApplication>
#include <QClipboard>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QTextStream>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(VellumorPlugin)

namespace {
// A core dump would hold whatever vault key and plaintext were in memory.
void disableCoreDumps()
{
#ifdef NDEBUG
    ::prctl(PR_SET_DUMPABLE, 0);
    const rlimit none {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
#endif
}
// Shows the window in front and focused, also when it was closed to the tray or minimised.
void bringForward(QQuickWindow *window)
{
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
}
// The tray icon with its menu, where the desktop has a tray.
std::unique_ptr<TrayMenu> makeTray(AppState &appState, QQuickWindow *window)
{
    if (!TrayMenu::available())
        return nullptr;
    TrayMenu::Window access {[window] { return window->isVisible(); },
                             [window] {
                                 bringForward(window);
                             }};
    auto tray = std::make_unique<TrayMenu>(appState, std::move(access));
    tray->show();
    return tray;
}
} // namespace

int main(int argc, char *argv[])
{
    FreedMemoryFilling::turnOn();
    StartTrace::begin();
    disableCoreDumps();
    QApplication app(argc, argv);
    StartTrace::mark("application");
    QApplication::setOrganizationName(QStringLiteral("Vellumor"));
    QApplication::setApplicationName(QStringLiteral("Vellumor"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QApplication::setDesktopFileName(AppIcon::name());
    QApplication::setWindowIcon(AppIcon::icon());

    // A second start hands over to the running application and ends before it touches the vaults.
    SingleInstance instance;
    const auto role = instance.claim();
    if (role == SingleInstance::Role::secondary) {
        if (instance.activateRunning(std::chrono::seconds(10)))
            return 0;
        QTextStream(stderr) << "Vellumor 已在运行，但没有响应。\n";
        return 1;
    }
    if (!role)
        QTextStream(stderr) << "Vellumor：无法确认只有一个实例在运行。\n";

    // Before the first window: a software rasteriser behind OpenGL gives way to the software backend.
    RendererChoice::apply();
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    AppFont::apply();
    PaintingThreads::reserve();
    StartTrace::mark("single instance, renderer, font");

    QSettings settings;
    Clipboard clipboard(QGuiApplication::clipboard());
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &clipboard, &Clipboard::clearIfOwned);

    // Reading the quick-unlock enrolment and the sync token waits until the lock screen is on show.
    SecretServiceStore secrets;
    secrets.pause();
    FprintdBiometricCheck fingerprint;
    KeychainHelper keychain(secrets, fingerprint);
    AppState::Environment environment;
    environment.deviceName = SystemInfo::deviceName();
    environment.settings = &settings;
    environment.secrets = &secrets;
    environment.biometrics = &keychain;
    environment.clipboard = &clipboard;
    const QString vaultFolder = AppState::resolveVaultFolder(environment);
    auto appState = AppState::create(std::move(environment));

    // Without a usable vault folder the window shows the error screen instead of quitting.
    std::unique_ptr<RootModel> rootModel;
    if (!appState) {
        rootModel = std::make_unique<RootModel>(vaultFolder);
    } else {
        (*appState)->vaultManager()->setKeychain(&keychain);
        rootModel = std::make_unique<RootModel>(**appState);
        // Runs on by itself; sync stays off until the token has come from the secret store.
        [[maybe_unused]] auto loading = (*appState)->loadSyncSettings();
    }

    StartTrace::mark("vault folder, manager");

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    Accessibility::install(engine);
    engine.setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(rootModel.get())}});
    engine.load(QUrl(QStringLiteral("qrc:/Vellumor/Views/Root/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    StartTrace::mark("window");

    // The rest talks to D-Bus services (the secret store, logind, the screen saver, the tray's host),
    // which may answer slowly or have to be started first: the lock screen is on show before.
    std::unique_ptr<SessionLockMonitor> session;
    std::unique_ptr<ScenePhaseWatcher> scenePhase;
    std::unique_ptr<TrayMenu> tray;
    if (appState && window) {
        AfterFirstFrame::run(window, [&] {
            StartTrace::mark("first frame");
            secrets.resume();
            session = std::make_unique<SessionLockMonitor>();
            scenePhase = std::make_unique<ScenePhaseWatcher>(**appState, window, session.get());
            tray = makeTray(**appState, window);
            // With a tray the application lives on after its window is closed; without one there would be
            // no way back, so closing the last window quits.
            QApplication::setQuitOnLastWindowClosed(!tray);
            StartTrace::mark("session, tray");
        });
    }
    if (window)
        QObject::connect(&instance, &SingleInstance::activationRequested, window, [window] { bringForward(window); });
    return app.exec();
}
