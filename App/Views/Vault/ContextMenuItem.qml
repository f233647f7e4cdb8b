import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vellumor

// ContextMenuItem: a menu item with a symbol before its text; destructive items are red, checked
// items carry a checkmark.
// Usage: ContextMenuItem { text: "删除"; iconName: "trash"; destructive: true; onTriggered: … }
MenuItem {
    id: control

    property string iconName
    property bool destructive: false

    readonly property color foreground: !enabled ? Theme.tertiary : destructive ? Theme.red : Theme.primary

    implicitHeight: 30
    Accessible.name: text

    contentItem: RowLayout {
        spacing: 8

        Icon {
            visible: control.iconName !== ""
            name: control.iconName
            size: Theme.body
            color: control.foreground
        }

        Text {
            Layout.fillWidth: true
            text: control.text
            font.pixelSize: Theme.body
            color: control.foreground
        }

        Icon {
            visible: control.checked
            name: "checkmark"
            size: Theme.body
            color: Theme.accent
        }
    }

    indicator: Item {}
}
