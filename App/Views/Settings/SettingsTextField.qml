import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vellumor

// SettingsTextField: a labelled one-line field of a settings form, with a label column as wide as
// the form needs (addresses and fingerprints have long labels).
// Usage: SettingsTextField { label: model.tokenLabel; placeholderText: …; secure: true
//                            text: model.token; onEdited: (text) => model.token = text }
// Bind text to the model and write back in onEdited: the model stays the one source.
RowLayout {
    id: root

    property string label
    property real labelWidth: 96
    property bool secure: false
    property alias text: field.text
    property alias placeholderText: field.placeholderText
    property alias font: field.font
    property alias field: field

    signal edited(string text)

    Layout.fillWidth: true
    spacing: 10

    Text {
        Layout.preferredWidth: root.labelWidth
        text: root.label
        wrapMode: Text.WrapAnywhere
        font.pixelSize: Theme.callout
        color: Theme.primary
    }

    TextField {
        id: field
        Layout.fillWidth: true
        font.pixelSize: Theme.body
        color: Theme.primary
        placeholderTextColor: Theme.tertiary
        selectByMouse: true
        echoMode: root.secure ? TextInput.Password : TextInput.Normal
        passwordCharacter: "•"
        // No autocorrection or predictive text in addresses, tokens and passwords.
        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                          | (root.secure ? Qt.ImhHiddenText | Qt.ImhSensitiveData : Qt.ImhNone)
        Accessible.name: root.label
        // Kept also in the password echo mode, where Qt Quick drops Accessible.name.
        AccessibleField.name: root.label
        AccessibleField.secret: root.secure
        onTextEdited: root.edited(text)

        background: Rectangle {
            implicitHeight: 30
            radius: 8
            color: Qt.rgba(1, 1, 1, 0.7)
            border.width: field.activeFocus ? 2 : 1
            border.color: field.activeFocus ? Theme.withAlpha(Theme.accent, 0.6) : Theme.withAlpha(Theme.primary, 0.1)
        }
    }
}
