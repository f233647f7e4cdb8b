import QtQuick
import Vellumor

// Icon: one symbol of the screens' icon set ("key.fill", "timer", "eye.slash", …), drawn from the
// Material Icons font through the single name table in IconCatalog.
// Usage: Icon { name: "key.fill"; size: 44; color: "white" }
// A name missing from the table shows a magenta "?" box, so the gap is seen, and warns in debug builds.
// Icons are decoration: give the control around them its accessible name.
Item {
    id: root

    property string name
    property real size: Theme.body + 3
    property color color: Theme.primary

    readonly property bool known: IconCatalog.contains(name)

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Text {
        anchors.centerIn: parent
        visible: root.known
        text: IconCatalog.glyph(root.name)
        font.family: IconCatalog.fontFamily
        font.pixelSize: root.size
        color: root.color
    }

    // Made only for a missing name: lists show many icons, and each would otherwise carry this box.
    Loader {
        anchors.fill: parent
        active: !root.known
        sourceComponent: Rectangle {
            color: "transparent"
            border.color: "magenta"
            border.width: Math.max(1, root.size / 12)
            radius: root.size / 6

            Text {
                anchors.centerIn: parent
                text: "?"
                color: "magenta"
                font.pixelSize: root.size * 0.7
                font.bold: true
            }
        }
    }
}
