import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vellumor

// FormTextField: a labelled one-line field of a form.
// Usage: FormTextField { label: model.labels.titleLabel; placeholderText: …; text: model.title
//                        onEdited: (text) => model.title = text }
// Bind text to the model and write back in onEdited: the model stays the one source.
RowLayout {
    id: root

    property string label
    property alias text: field.text
    property alias placeholderText: field.placeholderText
    property alias echoMode: field.echoMode
    property alias field: field
    // A password field: its text cannot be selected with the mouse, which on X11 would put it in
    // the primary selection for any window to paste, even while revealed.
    property bool secret: false

    signal edited(string text)

    Layout.fillWidth: true
    spacing: 10

    Text {
        Layout.preferredWidth: 72
        text: root.label
        font.pixelSize: Theme.body
        color: Theme.primary
    }

    TextField {
        id: field
        Layout.fillWidth: true
        font.pixelSize: Theme.body
        color: Theme.primary
        placeholderTextColor: Theme.tertiary
        selectByMouse: !root.secret
        passwordCharacter: "•"
        // No suggestions or predictive text in credentials.
        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        Accessible.name: root.label
        // Kept also in the password echo mode, where Qt Quick drops Accessible.name.
        AccessibleField.name: root.label
        AccessibleField.secret: root.secret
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
