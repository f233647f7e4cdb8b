import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vellumor

// The link step: the decoy password once, what linking does, the error line, and "关联" (a spinner in its
// place while the link runs). Return in the field does nothing.
ScrollView {
    id: root

    required property LinkVaultModel model
    readonly property string title: root.model.labels.title
    // The vaults are linked: back to the settings page.
    signal closed()

    objectName: "linkVaultView"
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
                objectName: "decoyPasswordField"
                label: root.model.labels.passwordLabel
                secure: true
                text: root.model.password
                onEdited: (text) => root.model.password = text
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
                id: linkButton
                objectName: "linkButton"
                Layout.fillWidth: true
                flat: true
                enabled: root.model.canLink
                text: root.model.labels.linkTitle
                Accessible.name: text
                onClicked: root.model.link()

                contentItem: Item {
                    implicitHeight: label.implicitHeight

                    Text {
                        id: label
                        anchors.fill: parent
                        visible: !root.model.working
                        text: linkButton.text
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: Theme.body
                        font.weight: Font.DemiBold
                        color: Theme.accent
                        opacity: linkButton.enabled ? 1 : 0.4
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
