import QtQuick
import Vellumor

// Spinner: the indeterminate progress wheel (twelve fading bars, turning).
// Usage: Spinner { size: 32 }  — turns while visible; set `color` for use on a coloured button.
// Decoration only: the text or control next to it says what is in progress.
Item {
    id: root

    property real size: 20
    property color color: Theme.secondary

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Item {
        id: wheel
        anchors.fill: parent

        Repeater {
            model: 12
            Rectangle {
                required property int index
                x: (root.size - width) / 2
                y: 0
                width: Math.max(1.5, root.size / 10)
                height: root.size * 0.28
                radius: width / 2
                color: root.color
                opacity: 0.2 + 0.8 * (index / 11)
                transform: Rotation {
                    origin.x: width / 2
                    origin.y: root.size / 2
                    angle: index * 30
                }
            }
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: root.visible
        }
    }
}
