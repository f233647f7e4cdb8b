import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vellumor

// SettingsRow: one tappable row of a settings form: a symbol, a title with an optional caption
// below it, and a chevron when it leads to another screen.
// Usage: SettingsRow { text: model.changePasswordTitle; iconName: "key.rotation"; navigates: true
//                      onClicked: … }
//        SettingsRow { text: model.labels.lockTitle; iconName: "lock.fill"; destructive: true; … }
// The text is the accessible name.
Button {
    // A screen reader's "press" clicks it, as the keyboard does.
    Accessible.onPressAction: clicked()
    id: control

    property string iconName
    property real iconSize: Theme.body + 2
    property color iconColor: destructive ? Theme.red : Theme.accent
    property string caption
    property bool navigates: false
    property bool destructive: false

    Layout.fillWidth: true
    flat: true
    hoverEnabled: true
    leftPadding: 4
    rightPadding: 4
    topPadding: 4
    bottomPadding: 4
    Accessible.name: text

    contentItem: RowLayout {
        spacing: 12
        opacity: control.enabled ? 1 : 0.4

        Icon {
            visible: control.iconName !== ""
            name: control.iconName
            size: control.iconSize
            color: control.iconColor
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Text {
                Layout.fillWidth: true
                text: control.text
                font.pixelSize: Theme.body
                color: control.destructive ? Theme.red : control.navigates ? Theme.primary : Theme.accent
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                visible: control.caption !== ""
                text: control.caption
                font.pixelSize: Theme.caption
                color: Theme.secondary
                elide: Text.ElideRight
            }
        }

        Icon {
            visible: control.navigates
            name: "chevron.right"
            size: Theme.body + 2
            color: Theme.tertiary
        }
    }

    background: Rectangle {
        radius: 8
        color: control.down ? Theme.withAlpha(Theme.primary, 0.08)
                            : control.hovered ? Theme.withAlpha(Theme.primary, 0.04) : "transparent"
    }
}
