#pragma once

#include "Views/Root/RootLabels.h"
#include "Views/Root/RootScreen.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class AppState;
class VaultHomeModel;

// The main window's model: which screen the vault phase calls for, with that screen's model, the
// window's title and the menu commands. The window shows the setup wizard while no vault exists, the
// lock screen while vaults exist and none is open, the vault screens while one is open, and an error
// screen when the vault folder could not be used at start-up (then there is no AppState).
class RootModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the root model")
    // Every change brings in a new screen with a fresh model.
    Q_PROPERTY(RootScreen currentScreen READ currentScreen NOTIFY screenChanged)

    // The fixed texts and symbol names, read as labels.<name>.
    Q_PROPERTY(RootLabels labels READ labels CONSTANT)

public:
    // The screens of appState's vault phase; appState must outlive the model.
    explicit RootModel(AppState &appState, QObject *parent = nullptr);
    // The error screen for the vault folder that could not be used (empty: none could be determined).
    explicit RootModel(const QString &failedVaultFolder, QObject *parent = nullptr);
    ~RootModel() override;

    // The vault screen's model over appState's shell, as this model makes it for an open vault.
    static std::unique_ptr<VaultHomeModel> makeVaultHome(AppState &appState, QObject *parent = nullptr);

    RootScreen currentScreen() const { return m_screen; }
    // The kind of the current screen.
    const QString &screen() const { return m_screen.kind; }

    RootLabels labels() const { return {}; }

    // The menu commands: each posts its notification to the command centre (no effect on the error screen).
    Q_INVOKABLE void newEntry();
    Q_INVOKABLE void lock();
    Q_INVOKABLE void sync();

    // The view calls this when it has dropped a screen that showed secrets (the vault screens on
    // lock), passing any item of its own. On the next turn of the event loop the dropped items are
    // deleted and the QML engine collects its garbage, so that no script string keeps a copy of an
    // entry or of text typed into its fields; screensReleased follows.
    Q_INVOKABLE void releaseDroppedScreens(QObject *viewItem);
    // The view calls this when it no longer shows a screen's model (a replaced screen once it has faded
    // out or been dropped); the model is deleted on the next turn of the event loop.
    Q_INVOKABLE void releaseScreenModel(QObject *screenModel);

signals:
    void screensReleased();
    void screenChanged();

private:
    QString kindOfPhase() const;
    QObject *makeScreenModel(const QString &kind);
    void showPhase();

    AppState *m_appState = nullptr; // absent only for the error screen
    QString m_failedVaultFolder;
    RootScreen m_screen;
    // Replaced screens' models the view may still show; children of this model.
    QList<QObject *> m_replaced;
};
