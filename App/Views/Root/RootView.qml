import QtQuick
import Vellumor

// Shows the screen of the current vault phase. Every change of phase brings in a new screen with a
// new screen model, so each screen starts from its initial state, and cross-fades it with the
// screen spring (response 0.35 s, critically damped) while the old one fades out and is destroyed.
// A screen left for the lock screen (an open vault's, the setup wizard's) is destroyed at once,
// with everything it showed or was typed into it.
Item {
    id: root

    required property RootModel model
    // The container of the screen on show (tests find the view by its object name).
    property Item current: null

    objectName: "rootView"

    Component {
        id: setupScreen
        SetupWizardView {
            model: SetupWizardModel { appState: root.model.appState }
        }
    }

    Component {
        id: lockScreen
        LockScreenView {
            model: LockScreenModel { appState: root.model.appState }
        }
    }

    Component {
        id: vaultScreen
        VaultHomeView {
            id: home
            model: VaultHomeModel { appState: root.model.appState }
            settingsSheet: Component {
                SettingsView {
                    model: SettingsModel { appState: root.model.appState }
                    onClosed: home.model.closeSettings()
                }
            }
        }
    }

    Component {
        id: errorScreen
        StartupErrorView {
            model: StartupErrorModel { folder: root.model.failedVaultFolder }
        }
    }

    Component {
        id: slot
        Item {
            property bool retiring: false
            width: root.width
            height: root.height
            opacity: 0
            enabled: !retiring
            Behavior on opacity { Spring { preset: Springs.screen } }
            onOpacityChanged: if (retiring && opacity === 0) destroy()
        }
    }

    function screenComponent(name) {
        switch (name) {
        case "setup": return setupScreen
        case "lock": return lockScreen
        case "vault": return vaultScreen
        default: return errorScreen
        }
    }

    function showScreen() {
        const previous = current
        const container = slot.createObject(root)
        const screen = screenComponent(model.screen).createObject(container)
        screen.anchors.fill = container
        current = container
        container.opacity = 1
        if (previous && model.screen === "lock") {
            // A locked vault's screens go at once, not after a fade, with what they showed.
            previous.destroy()
            model.releaseDroppedScreens(root)
        } else if (previous) {
            previous.retiring = true
            previous.opacity = 0
        }
    }

    Connections {
        target: root.model
        function onScreenChanged() { root.showScreen() }
    }

    Component.onCompleted: showScreen()
}
