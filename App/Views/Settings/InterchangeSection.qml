import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import Vellumor

// InterchangeSection: the "导入…" and "导出…" rows of the settings sheet, their file dialogs, the
// password prompt for KeePass databases and the one summary line. Everything it shows comes from
// its InterchangeModel.
// Usage: InterchangeSection { model: InterchangeModel { appState: … } }
FormSection {
    id: root

    required property InterchangeModel model

    SettingsRow {
        objectName: "importRow"
        text: root.model.importTitle
        iconName: root.model.importIcon
        enabled: !root.model.busy
        onClicked: importDialog.open()
    }

    SettingsRow {
        objectName: "exportRow"
        text: root.model.exportTitle
        iconName: root.model.exportIcon
        enabled: !root.model.busy
        onClicked: exportDialog.open()
    }

    Text {
        objectName: "interchangeSummary"
        Layout.fillWidth: true
        leftPadding: 4
        visible: root.model.summary !== ""
        text: root.model.summary
        wrapMode: Text.Wrap
        font.pixelSize: Theme.caption
        color: root.model.summaryIsError ? Theme.orange : Theme.secondary
    }

    FileDialog {
        id: importDialog
        title: root.model.importDialogTitle
        fileMode: FileDialog.OpenFile
        nameFilters: root.model.importNameFilters
        onAccepted: root.model.importFile(selectedFile)
    }

    FileDialog {
        id: exportDialog
        title: root.model.exportDialogTitle
        fileMode: FileDialog.SaveFile
        nameFilters: root.model.exportNameFilters
        defaultSuffix: "kdbx"
        onAccepted: root.model.exportFile(selectedFile)
    }

    Popup {
        id: prompt
        objectName: "keepassPasswordPrompt"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 340
        modal: true
        visible: root.model.promptVisible
        closePolicy: Popup.CloseOnEscape
        onClosed: {
            passwordField.text = ""
            if (root.model.promptVisible)
                root.model.cancelPrompt()
        }
        onOpened: passwordField.forceActiveFocus()

        background: GlassPanel { radius: 12 }

        function submit() {
            const typed = passwordField.text
            passwordField.text = ""
            root.model.submitPassword(typed)
        }

        contentItem: ColumnLayout {
            spacing: 12

            Text {
                Layout.fillWidth: true
                text: root.model.promptTitle
                wrapMode: Text.Wrap
                font.pixelSize: Theme.body
                font.weight: Font.DemiBold
                color: Theme.primary
            }

            TextField {
                id: passwordField
                objectName: "keepassPasswordField"
                Layout.fillWidth: true
                echoMode: TextInput.Password
                placeholderText: root.model.passwordPlaceholder
                font.pixelSize: Theme.body
                Accessible.name: root.model.passwordPlaceholder
                Accessible.passwordEdit: true
                onAccepted: prompt.submit()
            }

            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8

                Button {
                    objectName: "keepassPromptCancel"
                    flat: true
                    text: root.model.cancelTitle
                    font.pixelSize: Theme.body
                    Accessible.name: text
                    onClicked: root.model.cancelPrompt()
                }
                Button {
                    objectName: "keepassPromptConfirm"
                    text: root.model.promptConfirmTitle
                    font.pixelSize: Theme.body
                    enabled: passwordField.text !== ""
                    Accessible.name: text
                    onClicked: prompt.submit()
                }
            }
        }
    }
}
