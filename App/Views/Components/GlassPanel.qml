import QtQuick
import Vellumor

// GlassPanel: the translucent "glass" surface behind panels, fields and round icon badges.
// Usage: GlassPanel { radius: 28; padding: 24; Column { … } }             frosted white glass
//        GlassPanel { width: 96; height: 96; radius: 48; tint: Theme.accent; tintOpacity: 0.55
//                     shadowColor: Theme.withAlpha(Theme.accent, 0.3); shadowRadius: 24; shadowOffsetY: 8 }
// Children go inside the padding; the panel's implicit size follows them.
Item {
    id: root

    property real radius: 24
    property real padding: 0
    property color tint: "white"
    property real tintOpacity: 0 // 0: untinted frosted glass
    property color shadowColor: "transparent"
    property real shadowRadius: 0
    property real shadowOffsetY: 0
    default property alias content: body.data

    implicitWidth: body.childrenRect.width + 2 * padding
    implicitHeight: body.childrenRect.height + 2 * padding

    // A soft shadow without shader effects (the software renderer has none): rings of falling opacity.
    Repeater {
        model: root.shadowRadius > 0 && root.shadowColor.a > 0 ? 6 : 0
        Rectangle {
            required property int index
            readonly property real spread: (index + 1) * root.shadowRadius / 6
            x: -spread
            y: root.shadowOffsetY - spread
            width: root.width + 2 * spread
            height: root.height + 2 * spread
            radius: root.radius + spread
            color: Theme.withAlpha(root.shadowColor, root.shadowColor.a / 4)
            opacity: 1 - index / 6
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: root.tintOpacity > 0 ? Theme.withAlpha(root.tint, root.tintOpacity) : Qt.rgba(1, 1, 1, 0.55)
        border.color: Qt.rgba(1, 1, 1, 0.75)
        border.width: 1
    }

    // The light catching the upper edge of the glass.
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.35) }
            GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0) }
        }
    }

    Item {
        id: body
        anchors.fill: parent
        anchors.margins: root.padding
    }
}
