import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vellumor

// The sync server form: one-click pairing, address and token, the pinned fingerprint with its
// probe (only for https addresses), the enable switch with the connection test, and "保存配置".
ScrollView {
    id: root

    required property SyncSettingsModel model
    readonly property string title: root.model.labels.title

    objectName: "syncSettingsView"
    // Where the content is taller than the view, its scroll bar stays in sight to say so.
    ScrollBar.vertical.policy: root.contentHeight > root.availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
    ScrollBar.vertical.Accessible.name: root.model.labels.title
    // Nothing here is wider than the view.
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    contentWidth: availableWidth
    clip: true

    ColumnLayout {
        width: root.availableWidth - 40
        x: 20
        spacing: 16

        Item { implicitHeight: 0 }

        FormSection {
            Layout.fillWidth: true

            ProminentButton {
                id: pairButton
                objectName: "pairButton"
                Layout.fillWidth: true
                large: false
                glass: true
                text: root.model.labels.pairTitle
                onClicked: root.model.pairLocalServer()

                contentItem: RowLayout {
                    spacing: 6
                    Icon { name: root.model.labels.pairIcon; color: "white"; size: Theme.body + 2 }
                    Text {
                        Layout.fillWidth: true
                        text: pairButton.text
                        font: pairButton.font
                        color: "white"
                    }
                }
            }

            Text {
                objectName: "pairError"
                // An alert, so that a screen reader says it when it appears.
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
                Layout.fillWidth: true
                visible: root.model.hasPairError
                wrapMode: Text.Wrap
                text: root.model.pairError
                font.pixelSize: Theme.caption
                color: Theme.red
            }
        }

        SettingsFooter { text: root.model.labels.pairFooter }

        FormSection {
            Layout.fillWidth: true
            header: root.model.labels.serverHeader

            SettingsTextField {
                objectName: "serverField"
                label: root.model.labels.serverLabel
                labelWidth: 170
                placeholderText: root.model.labels.serverPlaceholder
                text: root.model.serverURL
                onEdited: (text) => root.model.serverURL = text
            }

            SettingsTextField {
                objectName: "tokenField"
                labelWidth: 170
                label: root.model.labels.tokenLabel
                placeholderText: root.model.labels.tokenPlaceholder
                secure: true
                text: root.model.token
                onEdited: (text) => root.model.token = text
            }
        }

        SettingsFooter { text: root.model.labels.serverFooter }

        FormSection {
            Layout.fillWidth: true
            visible: root.model.showsCertificateSection
            header: root.model.labels.certificateHeader

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                SettingsTextField {
                    objectName: "fingerprintField"
                    label: root.model.labels.fingerprintLabel
                    placeholderText: root.model.labels.fingerprintPlaceholder
                    font.family: "monospace"
                    font.pixelSize: Theme.caption
                    text: root.model.fingerprint
                    onEdited: (text) => root.model.fingerprint = text
                }

                GlassButton {
                    objectName: "probeButton"
                    large: false
                    enabled: root.model.canProbe
                    busy: root.model.probingFingerprint
                    text: root.model.labels.probeTitle
                    onClicked: root.model.probeCert()
                }
            }

            TextEdit {
                objectName: "formattedFingerprint"
                Layout.fillWidth: true
                visible: root.model.fingerprint !== ""
                readOnly: true
                selectByMouse: true
                text: root.model.formattedFingerprint
                font.family: "monospace"
                font.pixelSize: Theme.caption2
                color: Theme.secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        SettingsFooter {
            visible: root.model.showsCertificateSection
            text: root.model.labels.certificateFooter
        }

        FormSection {
            Layout.fillWidth: true

            Switch {
                objectName: "enableSwitch"
                Layout.fillWidth: true
                text: root.model.labels.enableLabel
                font.pixelSize: Theme.body
                checked: root.model.enabled
                Accessible.name: text
                onToggled: root.model.enabled = checked
            }

            Button {
                // A screen reader's "press" clicks it, as the keyboard does.
                Accessible.onPressAction: clicked()
                id: testButton
                objectName: "testButton"
                Layout.fillWidth: true
                flat: true
                enabled: root.model.canTest
                text: root.model.labels.testTitle
                Accessible.name: text
                onClicked: root.model.testConnection()

                contentItem: RowLayout {
                    spacing: 6
                    opacity: testButton.enabled ? 1 : 0.4
                    Icon { name: root.model.labels.testIcon; color: Theme.accent; size: Theme.body + 2 }
                    Text { text: testButton.text; color: Theme.accent; font.pixelSize: Theme.body }
                    Item { Layout.fillWidth: true }
                    Spinner { visible: root.model.testing; size: 14 }
                }
            }

            RowLayout {
                objectName: "testResultRow"
                Layout.fillWidth: true
                visible: root.model.hasTestResult
                spacing: 6

                Icon {
                    name: root.model.testResultIcon
                    color: root.model.testSuccess ? Theme.green : Theme.red
                    size: Theme.body
                }
                Text {
                    objectName: "testResult"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: root.model.testResult
                    font.pixelSize: Theme.caption
                    color: Theme.primary
                }
            }
        }

        FormSection {
            Layout.fillWidth: true

            Button {
                // A screen reader's "press" clicks it, as the keyboard does.
                Accessible.onPressAction: clicked()
                id: saveButton
                objectName: "saveButton"
                Layout.fillWidth: true
                flat: true
                text: root.model.labels.saveTitle
                Accessible.name: text
                onClicked: root.model.save()

                contentItem: Text {
                    text: saveButton.text
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: Theme.body
                    font.weight: Font.DemiBold
                    color: Theme.accent
                }
            }

            Text {
                objectName: "saveStatus"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Layout.fillWidth: true
                visible: root.model.hasSaveStatus
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                text: root.model.saveStatus
                font.pixelSize: Theme.caption
                color: root.model.saveStatusIsWarning ? Theme.red : Theme.secondary
            }
        }

        Item { implicitHeight: 4 }
    }
}
