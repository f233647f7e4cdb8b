import QtQuick
import Vellumor

// Shows the screen of the current vault phase with the model the root model made for it. Every
// change of phase brings in a new screen with a new screen model, so each screen starts from its
// initial state, and cross-fades it with the screen spring (response 0.35 s, critically damped) while
// the old one fades out and is destroyed; then the root model may delete the old model.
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
        SetupWizardView {}
    }

    Component {
        id: lockScreen
        LockScreenView {}
    }

    Component {
        id: vaultScreen
        VaultHomeView {
            id: home
            settingsSheet: Component {
                SettingsView {
                    model: home.model.settings
                    onClosed: home.model.closeSettings()
                }
            }
        }
    }

    Component {
        id: errorScreen
        StartupErrorView {}
    }

    Component {
        id: slot
        Item {
            // The model of the screen inside, released to the root model when this goes.
            property QtObject screenModel: null
            property bool retiring: false
            width: root.width
            height: root.height
            opacity: 0
            enabled: !retiring
            Behavior on opacity { Spring { preset: Springs.screen } }
            onOpacityChanged: if (retiring && opacity === 0) {
                destroy()
                root.model.releaseScreenModel(screenModel)
            }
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
        const shown = model.currentScreen
        const container = slot.createObject(root, {screenModel: shown.model})
        const screen = screenComponent(shown.kind).createObject(container, {model: shown.model})
        screen.anchors.fill = container
        current = container
        container.opacity = 1
        if (previous && shown.kind === "lock") {
            // A locked vault's screens go at once, not after a fade, with what they showed.
            previous.destroy()
            model.releaseScreenModel(previous.screenModel)
            model.releaseDroppedScreens(root)
        } else if (previous) {
            previous.retiring = true
            // A screen replaced before its fade-in has moved would never change its opacity again.
            if (previous.opacity === 0) {
                previous.destroy()
                model.releaseScreenModel(previous.screenModel)
            } else {
                previous.opacity = 0
            }
        }
    }

    Connections {
        target: root.model
        function onScreenChanged() { root.showScreen() }
    }

    Component.onCompleted: showScreen()
}
