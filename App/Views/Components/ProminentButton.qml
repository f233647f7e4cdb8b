import QtQuick
import QtQuick.Controls.Basic
import Vellumor

// ProminentButton: the filled, accent-coloured capsule of a screen's main action ("开始设置", "解锁").
// Usage: ProminentButton { text: model.startTitle; onClicked: model.start(); Layout.maximumWidth: 280 }
//        ProminentButton { text: model.labels.unlockTitle; busy: model.unlocking }  — spinner in place of the label
//        ProminentButton { large: false; glass: true; … }  — the prominent glass variant (translucent tint)
// The text is the accessible name also while the spinner shows.
Button {
    // A screen reader's "press" clicks it, as the keyboard does.
    Accessible.onPressAction: clicked()
    id: control

    property bool large: true
    property bool busy: false
    property bool glass: false // prominent glass: a translucent tint with a light rim
    property color tint: Theme.accent
    property string iconName

    font.pixelSize: large ? Theme.body + 1 : Theme.callout
    font.weight: Font.DemiBold
    implicitHeight: large ? 44 : 30
    leftPadding: large ? 24 : 14
    rightPadding: large ? 24 : 14
    hoverEnabled: true
    Accessible.name: text

    contentItem: Item {
        implicitWidth: label.implicitWidth + (symbol.visible ? symbol.width + 6 : 0)
        implicitHeight: label.implicitHeight

        Row {
            anchors.centerIn: parent
            spacing: 6
            visible: !control.busy

            Icon {
                id: symbol
                anchors.verticalCenter: parent.verticalCenter
                visible: control.iconName !== ""
                name: control.iconName
                size: control.font.pixelSize + 2
                color: "white"
            }

            Text {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                font: control.font
                color: "white"
                opacity: control.enabled ? 1 : 0.75
                elide: Text.ElideRight
            }
        }

        Spinner {
            anchors.centerIn: parent
            visible: control.busy
            size: control.large ? 20 : 14
            color: "white"
        }
    }

    background: Rectangle {
        implicitWidth: control.large ? 120 : 64
        radius: height / 2
        readonly property color fill: control.down ? Qt.darker(control.tint, 1.2)
                                                   : control.hovered ? Qt.lighter(control.tint, 1.08) : control.tint
        color: !control.enabled ? Theme.withAlpha(control.tint, 0.4)
                                : control.glass ? Theme.withAlpha(fill, 0.8) : fill
        border.width: control.glass ? 1 : 0
        border.color: Qt.rgba(1, 1, 1, 0.5)

        Behavior on color { ColorAnimation { duration: 120 } }
    }
}
