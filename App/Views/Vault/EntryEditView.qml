import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vellumor

// The sheet in which an entry is created or edited: "取消", the title, "保存", and the four
// sections with the password generator and the strength meter.
Item {
    id: root

    required property EntryEditModel model

    implicitWidth: 480
    implicitHeight: 560

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8

            Button {
                // A screen reader's "press" clicks it, as the keyboard does.
                Accessible.onPressAction: clicked()
                objectName: "cancelButton"
                flat: true
                text: root.model.labels.cancelLabel
                font.pixelSize: Theme.body
                onClicked: root.model.cancel()
            }

            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.model.sheetTitle
                Accessible.role: Accessible.Heading
                Accessible.name: text
                font.pixelSize: Theme.headline
                font.bold: true
                color: Theme.primary
            }

            Button {
                // A screen reader's "press" clicks it, as the keyboard does.
                Accessible.onPressAction: clicked()
                objectName: "saveButton"
                flat: true
                text: root.model.labels.saveLabel
                font.pixelSize: Theme.body
                font.weight: Font.DemiBold
                enabled: root.model.canSave
                onClicked: root.model.save()
            }
        }

        ScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true
            // Where the content is taller than the view, its scroll bar stays in sight to say so.
            ScrollBar.vertical.policy: scroller.contentHeight > scroller.availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            ScrollBar.vertical.Accessible.name: root.model.sheetTitle
            // Nothing here is wider than the view.
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ColumnLayout {
                width: scroller.availableWidth - 32
                x: 16
                spacing: 16

                Item { implicitHeight: 0 }

                FormSection {
                    Layout.fillWidth: true
                    header: root.model.labels.basicSection

                    FormTextField {
                        objectName: "titleField"
                        label: root.model.labels.titleLabel
                        placeholderText: root.model.labels.titlePlaceholder
                        text: root.model.title
                        onEdited: (text) => root.model.title = text
                    }

                    FormTextField {
                        objectName: "usernameField"
                        label: root.model.labels.usernameLabel
                        placeholderText: root.model.labels.usernamePlaceholder
                        text: root.model.username
                        onEdited: (text) => root.model.username = text
                    }
                }

                FormSection {
                    Layout.fillWidth: true

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 4

                        FormTextField {
                            objectName: "passwordField"
                            label: root.model.labels.passwordLabel
                            secret: true
                            echoMode: root.model.passwordRevealed ? TextInput.Normal : TextInput.Password
                            text: root.model.password
                            onEdited: (text) => root.model.password = text
                        }

                        IconButton {
                            objectName: "revealPasswordButton"
                            text: root.model.revealName
                            iconName: root.model.revealIcon
                            iconColor: Theme.secondary
                            onClicked: root.model.toggleReveal()
                        }
                    }

                    Button {
                        // A screen reader's "press" clicks it, as the keyboard does.
                        Accessible.onPressAction: clicked()
                        id: generatorButton
                        objectName: "generatorButton"
                        flat: true
                        text: root.model.labels.generatorButton
                        Accessible.name: text
                        onClicked: root.model.toggleGenerator()

                        contentItem: RowLayout {
                            spacing: 6
                            Icon { name: root.model.labels.generatorIcon; color: Theme.accent; size: Theme.body + 2 }
                            Text { text: generatorButton.text; color: Theme.accent; font.pixelSize: Theme.body }
                        }
                    }

                    // Each opening brings a fresh panel; the spring lets it unfold.
                    Repeater {
                        model: root.model.generator ? [root.model.generator] : []

                        delegate: Item {
                            id: panelHolder
                            required property var modelData

                            Layout.fillWidth: true
                            implicitHeight: panel.implicitHeight
                            clip: true
                            opacity: 0
                            Component.onCompleted: opacity = 1
                            Behavior on opacity { Spring { preset: Springs.standard } }

                            PasswordGeneratorView {
                                id: panel
                                width: parent.width
                                model: panelHolder.modelData
                            }
                        }
                    }

                    StrengthMeter {
                        Layout.fillWidth: true
                        visible: root.model.showStrengthMeter
                        model: root.model.passwordStrength
                    }
                }

                FormSection {
                    Layout.fillWidth: true
                    header: root.model.labels.moreSection

                    FormTextField {
                        objectName: "urlField"
                        label: root.model.labels.urlLabel
                        placeholderText: root.model.labels.urlPlaceholder
                        text: root.model.url
                        onEdited: (text) => root.model.url = text
                    }

                    FormTextField {
                        objectName: "totpField"
                        label: root.model.labels.totpLabel
                        placeholderText: root.model.labels.totpPlaceholder
                        text: root.model.totpSecret
                        onEdited: (text) => root.model.totpSecret = text
                    }

                    Switch {
                        objectName: "favoriteSwitch"
                        Layout.fillWidth: true
                        text: root.model.labels.favoriteLabel
                        font.pixelSize: Theme.body
                        checked: root.model.isFavorite
                        onToggled: root.model.isFavorite = checked
                    }
                }

                FormSection {
                    Layout.fillWidth: true
                    header: root.model.labels.notesSection

                    TextArea {
                        objectName: "notesField"
                        Layout.fillWidth: true
                        Layout.minimumHeight: 80
                        wrapMode: TextEdit.Wrap
                        selectByMouse: true
                        font.pixelSize: Theme.body
                        text: root.model.notes
                        Accessible.name: root.model.labels.notesSection
                        onTextChanged: if (text !== root.model.notes) root.model.notes = text
                        background: Rectangle {
                            radius: 8
                            color: Qt.rgba(1, 1, 1, 0.7)
                            border.color: Theme.withAlpha(Theme.primary, 0.1)
                        }
                    }
                }

                Item { implicitHeight: 4 }
            }
        }
    }
}
