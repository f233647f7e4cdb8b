#include "Views/Root/RootModel.h"

#include "Platform/CommandCenter.h"
#include "State/AppState.h"
#include "VaultManager.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJSEngine>
#include <QQmlEngine>

RootModel::RootModel(QObject *parent)
    : QObject(parent)
{
}

RootModel::RootModel(AppState *appState, QObject *parent)
    : QObject(parent)
{
    setAppState(appState);
}

void RootModel::setAppState(AppState *appState)
{
    if (m_appState == appState)
        return;
    disconnect(m_phaseConnection);
    m_appState = appState;
    if (m_appState) {
        m_phaseConnection
            = connect(m_appState->vaultManager(), &VaultManager::phaseChanged, this, &RootModel::screenChanged);
    }
    emit appStateChanged();
    emit screenChanged();
}

void RootModel::setFailedVaultFolder(const QString &folder)
{
    if (m_failedVaultFolder == folder)
        return;
    m_failedVaultFolder = folder;
    emit failedVaultFolderChanged();
}

QString RootModel::screen() const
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
    return QStringLiteral("error");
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
    const QPointer<QObject> item(viewItem);
    // Queued: the lock may have come from a control of the dropped screen, still on the stack now.
    QMetaObject::invokeMethod(
        this,
        [this, item] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (QJSEngine *engine = item ? qjsEngine(item) : nullptr)
                engine->collectGarbage();
            emit screensReleased();
        },
        Qt::QueuedConnection);
}
