import QtQuick
import QtQuick.Controls.Basic
import Vellumor

// GlassButton: the plain glass button for secondary actions: a frosted capsule with the label or
// symbol in the primary colour.
// Usage: GlassButton { text: "探测"; onClicked: … }
//        GlassButton { iconName: "touchid"; text: model.labels.biometricTitle; display: AbstractButton.IconOnly
//                      implicitWidth: 44; implicitHeight: 44 }  — the text stays the accessible name
Button {
    // A screen reader's "press" clicks it, as the keyboard does.
    Accessible.onPressAction: clicked()
    id: control

    property bool large: true
    property bool busy: false
    property string iconName
    property real iconSize: large ? Theme.title2 + 4 : Theme.body + 2
    property color foreground: Theme.primary

    font.pixelSize: large ? Theme.body + 1 : Theme.callout
    implicitHeight: large ? 44 : 30
    leftPadding: display === AbstractButton.IconOnly ? 0 : (large ? 20 : 12)
    rightPadding: leftPadding
    topPadding: 0
    bottomPadding: 0
    hoverEnabled: true
    Accessible.name: text

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: Math.max(label.implicitHeight, control.iconSize)

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            visible: !control.busy
            opacity: control.enabled ? 1 : 0.4

            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.iconName !== ""
                name: control.iconName
                size: control.iconSize
                color: control.foreground
            }

            Text {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                visible: control.display !== AbstractButton.IconOnly
                text: control.text
                font: control.font
                color: control.foreground
            }
        }

        Spinner {
            anchors.centerIn: parent
            visible: control.busy
            size: 14
        }
    }

    background: GlassPanel {
        implicitWidth: control.display === AbstractButton.IconOnly ? control.implicitHeight : 64
        radius: control.display === AbstractButton.IconOnly ? 12 : height / 2
        tint: control.down ? Theme.primary : "white"
        tintOpacity: control.down ? 0.12 : control.hovered ? 0.75 : 0
    }
}
