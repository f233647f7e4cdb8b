import QtQuick
import QtQuick.Layouts
import Vellumor

// The start-up error screen: the vault folder could not be used.
Item {
    id: root

    required property StartupErrorModel model

    BackgroundGradient {
        anchors.fill: parent
        startColor: Theme.withAlpha(Theme.orange, 0.22)
        middleColor: Theme.withAlpha(Theme.red, 0.12)
        endColor: Theme.withAlpha(Theme.orange, 0.06)
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 520)
        spacing: 20

        Icon {
            Layout.alignment: Qt.AlignHCenter
            name: root.model.labels.iconName
            size: 56
            color: Theme.orange
        }

        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: root.model.labels.title
            font.pixelSize: Theme.title
            font.bold: true
            color: Theme.primary
            wrapMode: Text.Wrap
        }

        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: root.model.message
            font.pixelSize: Theme.body
            color: Theme.secondary
            wrapMode: Text.Wrap
        }

        ProminentButton {
            Layout.alignment: Qt.AlignHCenter
            text: root.model.labels.quitTitle
            onClicked: root.model.quit()
        }
    }
}
