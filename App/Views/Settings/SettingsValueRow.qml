import QtQuick
import QtQuick.Layouts
import Vellumor

// SettingsValueRow: a label on the left and its value on the right ("版本" "1.0.0").
// Usage: SettingsValueRow { label: model.versionLabel; value: model.versionValue }
RowLayout {
    id: root

    property string label
    property string value

    Layout.fillWidth: true
    spacing: 10
    Accessible.role: Accessible.StaticText
    Accessible.name: label + " " + value

    Text {
        text: root.label
        font.pixelSize: Theme.body
        color: Theme.primary
    }
    Item { Layout.fillWidth: true }
    Text {
        objectName: "value"
        text: root.value
        font.pixelSize: Theme.body
        color: Theme.secondary
    }
}
