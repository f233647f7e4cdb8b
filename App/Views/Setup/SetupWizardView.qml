import QtQuick
import Vellumor

// Placeholder until the screen and its model arrive.
Item {
    required property AppState appState

    BackgroundGradient { anchors.fill: parent }

    Icon {
        anchors.centerIn: parent
        name: "key.fill"
        size: 64
        color: Theme.accent
    }
}
