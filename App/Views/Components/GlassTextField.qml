import QtQuick
import QtQuick.Controls.Basic
import Vellumor

// GlassTextField: a text field on a glass rounded rectangle (radius 14, 14 px padding).
// Usage: GlassTextField { placeholderText: model.passwordPlaceholder; secure: true
//                         text: model.password; onTextEdited: model.password = text }
// Bind `text` to the model and write back in onTextEdited: the model stays the one source.
// The placeholder is the accessible name unless one is set.
TextField {
    id: control

    property bool secure: false

    echoMode: secure ? TextInput.Password : TextInput.Normal
    passwordCharacter: "•"
    inputMethodHints: secure ? (Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText) : Qt.ImhNone
    padding: 14
    font.pixelSize: Theme.body + 1
    color: Theme.primary
    placeholderTextColor: Theme.tertiary
    selectByMouse: true
    Accessible.name: placeholderText
    Accessible.passwordEdit: secure

    background: GlassPanel {
        implicitWidth: 200
        radius: 14
        opacity: control.enabled ? 1 : 0.6

        Rectangle {
            anchors.fill: parent
            radius: 14
            color: "transparent"
            border.width: control.activeFocus ? 2 : 0
            border.color: Theme.withAlpha(Theme.accent, 0.6)
        }
    }
}
