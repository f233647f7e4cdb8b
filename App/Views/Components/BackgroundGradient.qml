import QtQuick
import Vellumor

// BackgroundGradient: the full-window wash behind a screen, running from the top-left to the
// bottom-right corner through three colours over the window background.
// Usage: BackgroundGradient { anchors.fill: parent
//            startColor: Theme.withAlpha(Theme.accent, 0.25); middleColor: Theme.withAlpha(Theme.purple, 0.18)
//            endColor: Theme.withAlpha(Theme.accent, 0.08) }
Rectangle {
    id: root

    property color startColor: Theme.withAlpha(Theme.accent, 0.25)
    property color middleColor: Theme.withAlpha(Theme.purple, 0.18)
    property color endColor: Theme.withAlpha(Theme.accent, 0.08)

    color: Theme.windowBackground
    clip: true

    // Qt's gradients run vertically; a square over the diagonal, turned so that its gradient runs
    // along the window's diagonal, covers the whole window.
    Rectangle {
        readonly property real diagonal: Math.sqrt(root.width * root.width + root.height * root.height)
        anchors.centerIn: parent
        width: diagonal
        height: diagonal
        rotation: Math.atan2(root.height, root.width) * 180 / Math.PI - 90
        gradient: Gradient {
            GradientStop { position: 0; color: root.startColor }
            GradientStop { position: 0.5; color: root.middleColor }
            GradientStop { position: 1; color: root.endColor }
        }
    }
}
