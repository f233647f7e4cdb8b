import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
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
    title: model.labels.windowTitle
    color: Theme.windowBackground

    menuBar: MenuBar {
        Accessible.name: window.model.labels.windowTitle

        Menu {
            objectName: "fileMenu"
            title: window.model.labels.fileMenuTitle
            delegate: CommandItem {}

            Action {
                text: window.model.labels.newEntryTitle
                shortcut: window.model.labels.newEntryShortcut
                onTriggered: window.model.newEntry()
            }
        }

        Menu {
            objectName: "vaultMenu"
            title: window.model.labels.vaultMenuTitle
            delegate: CommandItem {}

            Action {
                text: window.model.labels.lockTitle
                shortcut: window.model.labels.lockShortcut
                onTriggered: window.model.lock()
            }

            Action {
                text: window.model.labels.syncTitle
                shortcut: window.model.labels.syncShortcut
                onTriggered: window.model.sync()
            }
        }
    }

    RootView {
        anchors.fill: parent
        model: window.model
    }

    // A menu command with its shortcut at the trailing edge, as desktop menus show it.
    component CommandItem: MenuItem {
        id: item

        readonly property string shortcutText: action && action.shortcut ? String(action.shortcut) : ""

        Accessible.name: text
        Accessible.description: shortcutText

        contentItem: RowLayout {
            spacing: 24

            Text {
                Layout.fillWidth: true
                text: item.text
                font: item.font
                color: item.enabled ? Theme.primary : Theme.tertiary
                elide: Text.ElideRight
            }

            Text {
                objectName: "shortcutHint"
                visible: item.shortcutText !== ""
                text: item.shortcutText
                font: item.font
                color: Theme.secondary
            }
        }
    }
}
