import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vellumor

// The master password change: the new password twice with its strength meter, the error line, and
// "确认修改" (a spinner in its place while the change runs). Return in the fields does nothing.
ScrollView {
    id: root

    required property ChangePasswordModel model
    readonly property string title: root.model.labels.title
    // The change succeeded: back to the settings page.
    signal closed()

    objectName: "changePasswordView"
    // Where the content is taller than the view, its scroll bar stays in sight to say so.
    ScrollBar.vertical.policy: root.contentHeight > root.availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
    ScrollBar.vertical.Accessible.name: root.model.labels.title
    // Nothing here is wider than the view.
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    contentWidth: availableWidth
    clip: true

    Connections {
        target: root.model
        function onClosed() { root.closed() }
    }

    ColumnLayout {
        width: root.availableWidth - 40
        x: 20
        spacing: 16

        Item { implicitHeight: 0 }

        FormSection {
            Layout.fillWidth: true

            SettingsTextField {
                objectName: "newPasswordField"
                label: root.model.labels.newPasswordLabel
                secure: true
                text: root.model.newPassword
                onEdited: (text) => root.model.newPassword = text
            }

            SettingsTextField {
                objectName: "confirmField"
                label: root.model.labels.confirmLabel
                secure: true
                text: root.model.confirm
                onEdited: (text) => root.model.confirm = text
            }

            StrengthMeter {
                Layout.fillWidth: true
                visible: root.model.showStrengthMeter
                model: root.model.passwordStrength
            }
        }

        SettingsFooter { text: root.model.labels.footer }

        FormSection {
            Layout.fillWidth: true
            visible: root.model.hasError

            Text {
                objectName: "errorMessage"
                // An alert, so that a screen reader says it when it appears.
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: root.model.errorMessage
                font.pixelSize: Theme.body
                color: Theme.red
            }
        }

        FormSection {
            Layout.fillWidth: true

            Button {
                // A screen reader's "press" clicks it, as the keyboard does.
                Accessible.onPressAction: clicked()
                id: changeButton
                objectName: "changeButton"
                Layout.fillWidth: true
                flat: true
                enabled: root.model.canChange
                text: root.model.labels.changeTitle
                Accessible.name: text
                onClicked: root.model.change()

                contentItem: Item {
                    implicitHeight: label.implicitHeight

                    Text {
                        id: label
                        anchors.fill: parent
                        visible: !root.model.working
                        text: changeButton.text
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: Theme.body
                        font.weight: Font.DemiBold
                        color: Theme.accent
                        opacity: changeButton.enabled ? 1 : 0.4
                    }
                    Spinner {
                        anchors.centerIn: parent
                        visible: root.model.working
                        size: 14
                    }
                }
            }
        }

        Item { implicitHeight: 4 }
    }
}
