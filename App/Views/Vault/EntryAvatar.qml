import QtQuick
import Vellumor

// EntryAvatar: the rounded square of an entry, its title-derived colour fading to 65 % towards the
// bottom, with the title's first character in white.
// Usage: EntryAvatar { tint: model.avatarColor; initial: model.avatarInitial; size: 36 }
Rectangle {
    id: root

    property color tint
    property string initial
    property real size: 36

    implicitWidth: size
    implicitHeight: size
    radius: size * 10 / 36
    gradient: Gradient {
        GradientStop { position: 0; color: root.tint }
        GradientStop { position: 1; color: Theme.withAlpha(root.tint, 0.65) }
    }
    Accessible.ignored: true

    Text {
        anchors.centerIn: parent
        text: root.initial
        color: "white"
        font.pixelSize: root.size * 0.45
        font.weight: Font.DemiBold
    }
}
