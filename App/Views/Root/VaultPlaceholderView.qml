import QtQuick
import QtQuick.Layouts
import Vellumor

// Stands in for the vault home screen while a vault is open: says so and offers to lock, also on
// the lock command.
Item {
    id: root

    required property AppState appState
    required property string title
    required property string lockTitle

    BackgroundGradient { anchors.fill: parent }

    Connections {
        target: root.appState.commands
        function onVellumorLock() { root.appState.lockNow() }
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 24

        GlassPanel {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 96
            implicitHeight: 96
            radius: 48
            tint: Theme.accent
            tintOpacity: 0.55
            Icon { anchors.centerIn: parent; name: "lock.open"; size: 44; color: "white" }
        }

        Text {
            Layout.alignment: Qt.AlignHCenter
            text: root.title
            font.pixelSize: Theme.title
            font.bold: true
            color: Theme.primary
        }

        ProminentButton {
            Layout.alignment: Qt.AlignHCenter
            text: root.lockTitle
            onClicked: root.appState.lockNow()
        }
    }
}
