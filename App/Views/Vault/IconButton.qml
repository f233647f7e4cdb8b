import QtQuick
import QtQuick.Controls.Basic
import Vellumor

// IconButton: the plain 32 × 32 symbol button of the vault screens (copy, reveal, open, regenerate).
// Usage: IconButton { text: "复制"; iconName: "doc.on.doc"; onClicked: … } — text is the accessible name.
Button {
    id: control

    property string iconName
    property color iconColor: Theme.primary
    property real iconSize: Theme.body + 2

    implicitWidth: 32
    implicitHeight: 32
    padding: 0
    display: AbstractButton.IconOnly
    hoverEnabled: true
    Accessible.name: text
    // A screen reader's "press" clicks it, as the keyboard does.
    Accessible.onPressAction: control.clicked()

    contentItem: Icon {
        name: control.iconName
        size: control.iconSize
        color: control.iconColor
        opacity: control.enabled ? 1 : 0.4
    }

    background: Rectangle {
        radius: 8
        color: control.down ? Theme.withAlpha(Theme.primary, 0.12)
                            : control.hovered ? Theme.withAlpha(Theme.primary, 0.06) : "transparent"
    }
}
