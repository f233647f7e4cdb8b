import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Templates as T
import Vellumor

// InterchangeSection: the "导入…" and "导出…" rows of the settings sheet, their file dialogs, the
// prompt for what opens a KeePass database (its password, a key file or both) and the one summary line. Everything it shows comes from
// its InterchangeModel, which the settings sheet's model makes with itself.
// Usage: InterchangeSection { model: settingsModel.interchange }
FormSection {
    id: root

    required property InterchangeModel model

    SettingsRow {
        objectName: "importRow"
        text: root.model.labels.importTitle
        iconName: root.model.labels.importIcon
        enabled: !root.model.busy
        onClicked: importDialog.open()
    }

    SettingsRow {
        objectName: "exportRow"
        text: root.model.labels.exportTitle
        iconName: root.model.labels.exportIcon
        enabled: !root.model.busy
        onClicked: exportDialog.open()
    }

    Text {
        objectName: "interchangeSummary"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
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
        title: root.model.labels.importDialogTitle
        fileMode: FileDialog.OpenFile
        nameFilters: root.model.labels.importNameFilters
        onAccepted: root.model.importFile(selectedFile)
    }

    FileDialog {
        id: exportDialog
        title: root.model.labels.exportDialogTitle
        fileMode: FileDialog.SaveFile
        nameFilters: root.model.labels.exportNameFilters
        defaultSuffix: "kdbx"
        onAccepted: root.model.exportFile(selectedFile)
    }

    FileDialog {
        id: keyFileDialog
        title: root.model.labels.keyFileDialogTitle
        fileMode: FileDialog.OpenFile
        onAccepted: root.model.chooseKeyFile(selectedFile)
    }

    Popup {
        id: prompt
        objectName: "keepassPasswordPrompt"
        // Over the whole window, not the section: Basic does not export the overlay itself.
        parent: T.Overlay.overlay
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
            if (!root.model.confirmEnabled)
                return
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
                onTextChanged: root.model.setPasswordTyped(text !== "")
                onAccepted: prompt.submit()
            }

            RowLayout {
                Layout.fillWidth: true
                visible: root.model.keyFileAvailable
                spacing: 8

                Button {
                    // A screen reader's "press" clicks it, as the keyboard does.
                    Accessible.onPressAction: clicked()
                    objectName: "keepassKeyFileButton"
                    flat: true
                    text: root.model.labels.keyFileTitle
                    font.pixelSize: Theme.body
                    Accessible.name: text
                    onClicked: keyFileDialog.open()
                }
                Text {
                    objectName: "keepassKeyFileName"
                    Layout.fillWidth: true
                    text: root.model.keyFileName
                    elide: Text.ElideMiddle
                    font.pixelSize: Theme.caption
                    color: Theme.secondary
                }
                IconButton {
                    objectName: "keepassKeyFileClear"
                    visible: root.model.keyFileName !== ""
                    text: root.model.labels.clearKeyFileTitle
                    iconName: root.model.labels.clearKeyFileIcon
                    iconColor: Theme.secondary
                    ToolTip.text: text
                    ToolTip.visible: hovered
                    onClicked: root.model.clearKeyFile()
                }
            }

            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8

                Button {
                    // A screen reader's "press" clicks it, as the keyboard does.
                    Accessible.onPressAction: clicked()
                    objectName: "keepassPromptCancel"
                    flat: true
                    text: root.model.labels.cancelTitle
                    font.pixelSize: Theme.body
                    Accessible.name: text
                    onClicked: root.model.cancelPrompt()
                }
                Button {
                    // A screen reader's "press" clicks it, as the keyboard does.
                    Accessible.onPressAction: clicked()
                    objectName: "keepassPromptConfirm"
                    text: root.model.promptConfirmTitle
                    font.pixelSize: Theme.body
                    enabled: root.model.confirmEnabled
                    Accessible.name: text
                    onClicked: prompt.submit()
                }
            }
        }
    }
}
