#include "AppFixture.h"

#include <QCoroTask>
#include <QTest>

AppFixture::AppFixture()
{
    if (!directory.isValid())
        qFatal("cannot create a temporary folder");
    settings = std::make_unique<QSettings>(settingsFile(), QSettings::IniFormat);
}

AppState::Environment AppFixture::environment()
{
    AppState::Environment environment;
    environment.vaultFolder = vaultFolder();
    environment.deviceName = QStringLiteral("Test Mac");
    environment.settings = settings.get();
    environment.clock = &clock;
    environment.sync = sync;
    environment.unlockSyncDelay = std::chrono::milliseconds(50);
    environment.editSyncDelay = std::chrono::milliseconds(300);
    return environment;
}

AppState &AppFixture::start(AppState::Environment environment)
{
    auto created = AppState::create(std::move(environment));
    if (!created)
        qFatal("cannot create the AppState");
    appState = std::move(*created);
    return *appState;
}

VaultManager &AppFixture::manager() const
{
    return static_cast<VaultManager &>(*appState->vaultManager());
}

// Opens its own store on the folder, so it also works before start().
QUuid AppFixture::addQuickVault(const QString &password, const QList<VaultEntry> &entries)
{
    auto store = VaultStore::open(vaultFolder());
    if (!store)
        qFatal("cannot open the vault folder");
    return ManagerFixture::writeQuickVault(**store, password, entries).vaultID;
}

void AppFixture::unlock(const QString &password)
{
    bool done = false;
    bool opened = false;
    // The handler writes to locals by reference. Waiting below keeps them alive, and a timeout
    // ends the process before they go out of scope.
    QCoro::connect(manager().unlock(password), appState.get(), [&](const auto &result) {
        opened = result.has_value();
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 30000) || !opened)
        qFatal("the quick vault did not open");
}
