/*
 * Turns the vault manager's phase into a screen kind and a freshly made model, and repeats this on
 * each phaseChanged. The outgoing model is parked in m_replaced until the view hands it back
 * through releaseScreenModel. Menu commands are passed on to the command centre. Without an
 * AppState no phase is followed, so the error screen stays.
 */
#include "Views/Root/RootModel.h"

#include "Platform/CommandCenter.h"
#include "State/AppState.h"
#include "VaultManager.h"
#include "Views/Lock/LockScreenModel.h"
#include "Views/Root/StartupErrorModel.h"
#include "Views/Settings/SettingsModel.h"
#include "Views/Setup/SetupWizardModel.h"
#include "Views/Vault/VaultHomeModel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJSEngine>
#include <QQmlEngine>

#include <utility>

RootModel::RootModel(AppState &appState, QObject *parent)
    : QObject(parent)
    , m_appState(&appState)
{
    connect(appState.vaultManager(), &VaultManager::phaseChanged, this, &RootModel::showPhase);
    m_screen = {kindOfPhase(), makeScreenModel(kindOfPhase())};
}

RootModel::RootModel(const QString &failedVaultFolder, QObject *parent)
    : QObject(parent)
    , m_failedVaultFolder(failedVaultFolder)
    , m_screen {QStringLiteral("error"), new StartupErrorModel(failedVaultFolder, this)}
{
}

// The screen models are children and go with it.
RootModel::~RootModel() = default;

QString RootModel::kindOfPhase() const
{
    if (!m_appState)
        return QStringLiteral("error");
    switch (m_appState->vaultManager()->phase()) {
    case VaultManager::Phase::needsSetup:
        return QStringLiteral("setup");
    case VaultManager::Phase::locked:
        return QStringLiteral("lock");
    case VaultManager::Phase::unlocked:
        return QStringLiteral("vault");
    }
    // Reached only for a value outside the enumerators above; having no default case lets the
    // compiler warn when a phase is added.
    return QStringLiteral("error");
}

std::unique_ptr<VaultHomeModel> RootModel::makeVaultHome(AppState &appState, QObject *parent)
{
    // The makeSettings lambda keeps a reference to appState and runs later, so appState must
    // outlive the vault screen's model.
    VaultHomeModel::Shell shell {
        .manager = *appState.vaultManager(),
        .sync = appState,
        .commands = *appState.menuCommands(),
        .clipboard = appState.secretClipboard(),
        .makeSettings = [&appState](QObject *owner) { return new SettingsModel(appState, owner); },
    };
    return std::make_unique<VaultHomeModel>(std::move(shell), appState.clock(), ScreenScheduler::system(), parent);
}

QObject *RootModel::makeScreenModel(const QString &kind)
{
    if (kind == u"setup")
        return new SetupWizardModel(*m_appState, this);
    if (kind == u"lock")
        return new LockScreenModel(*m_appState, this);
    // The model already has this object as its parent, so release() leaves the parent as sole
    // owner; otherwise the unique_ptr would delete it on return.
    if (kind == u"vault")
        return makeVaultHome(*m_appState, this).release();
    return new StartupErrorModel(m_failedVaultFolder, this);
}

void RootModel::showPhase()
{
    // Every phase change, also to the same kind of screen, starts a fresh screen with its own state.
    const QString kind = kindOfPhase();
    QObject *previous = std::exchange(m_screen.model, makeScreenModel(kind));
    m_screen.kind = kind;
    // The old model stays alive because view bindings may still read it until the view releases
    // it.
    m_replaced.append(previous);
    emit screenChanged();
}

void RootModel::releaseScreenModel(QObject *screenModel)
{
    // Only a parked model is deleted, and only once: the current screen's model, a null pointer or
    // a repeated call finds no match and is ignored.
    if (m_replaced.removeOne(screenModel))
        screenModel->deleteLater();
}

void RootModel::newEntry()
{
    if (m_appState)
        m_appState->commands()->postNewEntry();
}

void RootModel::lock()
{
    if (m_appState)
        m_appState->commands()->postLock();
}

void RootModel::sync()
{
    if (m_appState)
        m_appState->commands()->postSync();
}

void RootModel::releaseDroppedScreens(QObject *viewItem)
{
    // The item may be destroyed before the queued call runs; the QPointer then reads as null.
    const QPointer<QObject> item(viewItem);
    // Queued: the lock may have come from a control of the dropped screen, still on the stack now.
    QMetaObject::invokeMethod(
        this,
        [this, item] {
            // Pending deleteLater() calls are carried out first, so that the collection below can
            // also free what the dropped items still referred to.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (QJSEngine *engine = item ? qjsEngine(item) : nullptr)
                engine->collectGarbage();
            // Emitted even when no engine was found, so a listener is not left waiting.
            emit screensReleased();
        },
        Qt::QueuedConnection);
}
