import QtQuick
import QtQuick.Controls.Basic
import Vellumor

// The main window: the menu commands and the root view, which shows the screen of the vault phase.
ApplicationWindow {
    id: window

    required property RootModel model

    width: 980
    height: 640
    minimumWidth: 760
    minimumHeight: 500
    visible: true
    title: model.windowTitle
    color: Theme.windowBackground

    menuBar: MenuBar {
        Accessible.name: window.model.windowTitle

        Menu {
            title: window.model.fileMenuTitle

            Action {
                text: window.model.newEntryTitle
                shortcut: window.model.newEntryShortcut
                onTriggered: window.model.newEntry()
            }
        }

        Menu {
            title: window.model.vaultMenuTitle

            Action {
                text: window.model.lockTitle
                shortcut: window.model.lockShortcut
                onTriggered: window.model.lock()
            }

            Action {
                text: window.model.syncTitle
                shortcut: window.model.syncShortcut
                onTriggered: window.model.sync()
            }
        }
    }

    RootView {
        anchors.fill: parent
        model: window.model
    }
}
