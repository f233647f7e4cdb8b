import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellumor

// One entry in the right column: the favourite star and "编辑" on top, the header avatar and title,
// the field cards with their copy buttons, the live one-time code, the notes, the dates, "删除此条目"
// with its confirmation, and the edit sheet.
Item {
    id: root

    required property EntryDetailModel model

    // The face of a copy button: the checkmark in green while its confirmation shows.
    function copyIconColor(field) {
        return root.model.copyIcons[field] === "checkmark" ? Theme.green : Theme.primary
    }

    RowLayout {
        id: toolbar
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 12
        spacing: 8
        z: 1

        IconButton {
            objectName: "favoriteButton"
            text: root.model.labels.favoriteName
            Accessible.checkable: true
            Accessible.checked: root.model.isFavorite
            Accessible.onToggleAction: clicked()
            iconName: root.model.favoriteIcon
            iconColor: root.model.isFavorite ? Theme.yellow : Theme.primary
            onClicked: root.model.toggleFavorite()
        }

        GlassButton {
            objectName: "editButton"
            large: false
            iconName: "pencil"
            text: root.model.labels.editLabel
            onClicked: root.model.edit()
        }
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        anchors.topMargin: toolbar.height + 12
        contentWidth: availableWidth
        clip: true
        // Where the content is taller than the view, its scroll bar stays in sight to say so.
        ScrollBar.vertical.policy: scroller.contentHeight > scroller.availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        ScrollBar.vertical.Accessible.name: root.model.title
        // Nothing here is wider than the view.
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ColumnLayout {
            id: column
            width: Math.min(640, scroller.availableWidth - 48)
            x: (scroller.availableWidth - width) / 2
            spacing: 20

            ColumnLayout {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                spacing: 12

                GlassPanel {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 76
                    implicitHeight: 76
                    radius: 21
                    shadowColor: Theme.withAlpha(root.model.avatarColor, 0.4)
                    shadowRadius: 14
                    shadowOffsetY: 6

                    EntryAvatar {
                        anchors.fill: parent
                        size: 76
                        tint: root.model.avatarColor
                        initial: root.model.avatarInitial
                    }
                }

                Text {
                    objectName: "detailTitle"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: column.width
                    text: root.model.title
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                    font.pixelSize: Theme.title
                    font.bold: true
                    color: Theme.primary
                    elide: Text.ElideRight
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 12

                FieldCard {
                    objectName: "usernameCard"
                    Layout.fillWidth: true
                    iconName: "person.fill"
                    label: root.model.labels.usernameLabel
                    value: root.model.username
                    buttons: [
                        IconButton {
                            objectName: "copyUsernameButton"
                            text: root.model.labels.copyUsernameName
                            iconName: root.model.copyIcons["username"]
                            iconColor: root.copyIconColor("username")
                            onClicked: root.model.copy("username")
                        }
                    ]
                }

                FieldCard {
                    id: passwordCard
                    objectName: "passwordCard"
                    Layout.fillWidth: true
                    iconName: "key.fill"
                    label: root.model.labels.passwordLabel
                    value: root.model.passwordText
                    monospace: true
                    secret: true
                    buttons: [
                        IconButton {
                            objectName: "revealButton"
                            text: root.model.revealName
                            iconName: root.model.revealIcon
                            onClicked: root.model.toggleReveal()
                        },
                        IconButton {
                            objectName: "copyPasswordButton"
                            text: root.model.labels.copyPasswordName
                            iconName: root.model.copyIcons["password"]
                            iconColor: root.copyIconColor("password")
                            onClicked: root.model.copy("password")
                        }
                    ]

                    // The revealed or masked text settles in with the quick spring.
                    Spring {
                        id: revealSpring
                        target: passwordCard.valueItem
                        property: "opacity"
                        from: 0.2
                        to: 1
                        preset: Springs.quick
                    }
                    Connections {
                        target: root.model
                        function onPasswordTextChanged() { revealSpring.restart() }
                    }
                }

                FieldCard {
                    objectName: "urlCard"
                    Layout.fillWidth: true
                    visible: root.model.hasUrl
                    iconName: "globe"
                    label: root.model.labels.urlLabel
                    value: root.model.url
                    buttons: [
                        IconButton {
                            objectName: "openUrlButton"
                            visible: root.model.canOpenWebAddress
                            text: root.model.labels.openUrlName
                            iconName: "arrow.up.forward.square"
                            onClicked: root.model.openWebAddress()
                        },
                        IconButton {
                            objectName: "copyUrlButton"
                            text: root.model.labels.copyUrlName
                            iconName: root.model.copyIcons["url"]
                            iconColor: root.copyIconColor("url")
                            onClicked: root.model.copy("url")
                        }
                    ]
                }

                Text {
                    objectName: "openFailure"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    visible: root.model.hasUrl && text !== ""
                    wrapMode: Text.Wrap
                    text: root.model.openFailureText
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                    font.pixelSize: Theme.caption
                    color: Theme.orange
                }

                FieldCard {
                    id: totpCard
                    objectName: "totpCard"
                    Layout.fillWidth: true
                    visible: root.model.hasTotp
                    iconName: "timer"
                    label: root.model.labels.totpLabel
                    value: root.model.totpCode
                    monospace: true
                    valueSize: Theme.title3
                    valueWeight: Font.DemiBold
                    valueColor: root.model.totpUrgent ? Theme.red : Theme.primary
                    buttons: [
                        CountdownRing {
                            objectName: "countdownRing"
                            Layout.rightMargin: 4
                            progress: root.model.totpProgress
                            remaining: root.model.totpRemaining
                            urgent: root.model.totpUrgent
                        },
                        IconButton {
                            objectName: "copyTotpButton"
                            text: root.model.labels.copyTotpName
                            iconName: root.model.copyIcons["totp"]
                            iconColor: root.copyIconColor("totp")
                            onClicked: root.model.copy("totp")
                        }
                    ]

                    // A new code rolls in with the standard spring.
                    Spring {
                        id: codeSpring
                        target: totpCard.valueItem
                        property: "opacity"
                        from: 0.3
                        to: 1
                        preset: Springs.standard
                    }
                    property string shownCode: root.model.totpCode
                    onShownCodeChanged: codeSpring.restart()
                }

                FieldCard {
                    objectName: "notesCard"
                    Layout.fillWidth: true
                    visible: root.model.hasNotes
                    iconName: "note.text"
                    iconAtTop: true
                    label: root.model.labels.notesLabel
                    value: root.model.notes
                    maximumLines: 0
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                Text {
                    objectName: "createdLine"
                    text: root.model.createdLine
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    font.pixelSize: Theme.caption
                    color: Theme.tertiary
                }

                Text {
                    objectName: "updatedLine"
                    visible: root.model.hasUpdatedLine
                    text: root.model.updatedLine
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    font.pixelSize: Theme.caption
                    color: Theme.tertiary
                }
            }

            Button {
                // A screen reader's "press" clicks it, as the keyboard does.
                Accessible.onPressAction: clicked()
                id: deleteButton
                objectName: "deleteEntryButton"
                Layout.fillWidth: true
                Layout.topMargin: -8
                Layout.bottomMargin: 32
                text: root.model.labels.deleteButtonLabel
                Accessible.name: text
                onClicked: root.model.requestDelete()

                contentItem: RowLayout {
                    spacing: 6
                    Item { Layout.fillWidth: true }
                    Icon { name: "trash"; color: Theme.red; size: Theme.body + 1 }
                    Text { text: deleteButton.text; color: Theme.red; font.pixelSize: Theme.body }
                    Item { Layout.fillWidth: true }
                }

                background: Rectangle {
                    implicitHeight: 36
                    radius: 10
                    color: deleteButton.down ? Theme.withAlpha(Theme.red, 0.2) : Theme.withAlpha(Theme.red, 0.08)
                }
            }
        }
    }

    Dialog {
        id: deleteConfirm
        objectName: "deleteConfirmDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 320
        visible: root.model.showingDeleteConfirm
        closePolicy: Popup.CloseOnEscape
        onClosed: root.model.cancelDelete()
        // Not shown (the header is our own); it is the dialog's name for assistive tools.
        title: root.model.labels.deleteConfirmTitle

        header: Text {
            objectName: "deleteConfirmTitle"
            topPadding: 20
            leftPadding: 20
            rightPadding: 20
            text: root.model.labels.deleteConfirmTitle
            font.pixelSize: Theme.headline
            font.bold: true
            color: Theme.primary
            wrapMode: Text.Wrap
        }

        contentItem: Text {
            objectName: "deleteConfirmMessage"
            text: root.model.deleteConfirmMessage
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font.pixelSize: Theme.body
            color: Theme.secondary
            wrapMode: Text.Wrap
        }

        footer: RowLayout {
            spacing: 8

            Item { Layout.fillWidth: true }

            GlassButton {
                objectName: "cancelDeleteButton"
                Layout.bottomMargin: 16
                large: false
                text: root.model.labels.cancelLabel
                onClicked: root.model.cancelDelete()
            }

            ProminentButton {
                objectName: "confirmDeleteButton"
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                large: false
                tint: Theme.red
                text: root.model.labels.deleteConfirmButton
                onClicked: root.model.confirmDelete()
            }
        }

        background: Rectangle {
            radius: 14
            color: Theme.windowBackground
        }
    }

    VaultSheet {
        title: root.model.editSheet ? root.model.editSheet.sheetTitle : ""
        open: root.model.showingEdit
        onDismissed: if (root.model.editSheet) root.model.editSheet.cancel()

        Repeater {
            model: root.model.editSheet ? [root.model.editSheet] : []

            delegate: Item {
                id: sheetHolder
                required property var modelData
                anchors.fill: parent

                EntryEditView {
                    anchors.fill: parent
                    model: sheetHolder.modelData
                }
            }
        }
    }
}
