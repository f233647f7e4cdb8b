import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vellumor

// The settings sheet: a navigation bar ("设置", "完成") over a stack whose first page holds the
// sections "同步", "安全" and "关于"; the sync server settings, the master password change and the link
// step are pushed onto it, each with a fresh model from the sheet's model, handed back once popped.
Item {
    id: root

    required property SettingsModel model
    // The sheet should close ("完成", "立即锁定").
    signal closed()

    objectName: "settingsView"
    implicitWidth: 520
    implicitHeight: 620

    Connections {
        target: root.model
        function onClosed() { root.closed() }
    }

    Item {
        id: navigationBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 48

        Button {
            // A screen reader's "press" clicks it, as the keyboard does.
            Accessible.onPressAction: clicked()
            id: backButton
            objectName: "backButton"
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            visible: stack.depth > 1
            flat: true
            text: root.model.labels.title
            Accessible.name: text
            onClicked: stack.pop()

            contentItem: Text {
                text: "‹ " + backButton.text
                font.pixelSize: Theme.body
                color: Theme.accent
            }
        }

        Text {
            anchors.centerIn: parent
            text: stack.currentItem ? stack.currentItem.title : ""
            font.pixelSize: Theme.headline
            font.bold: true
            color: Theme.primary
        }

        Button {
            // A screen reader's "press" clicks it, as the keyboard does.
            Accessible.onPressAction: clicked()
            objectName: "doneButton"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            flat: true
            text: root.model.labels.doneTitle
            font.pixelSize: Theme.body
            font.weight: Font.DemiBold
            Accessible.name: text
            onClicked: root.model.done()
        }
    }

    StackView {
        id: stack
        objectName: "settingsStack"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: navigationBar.bottom
        anchors.bottom: parent.bottom
        clip: true
        initialItem: settingsPage
    }

    Component {
        id: syncSettingsPage
        SyncSettingsView {
            id: syncSettings
            StackView.onRemoved: root.model.releasePage(syncSettings.model)
        }
    }

    Component {
        id: changePasswordPage
        ChangePasswordView {
            id: changePassword
            onClosed: stack.pop()
            StackView.onRemoved: root.model.releasePage(changePassword.model)
        }
    }

    Component {
        id: linkVaultPage
        LinkVaultView {
            id: linkVault
            onClosed: stack.pop()
            StackView.onRemoved: root.model.releasePage(linkVault.model)
        }
    }

    Component {
        id: settingsPage

        ScrollView {
            id: scroller
            readonly property string title: root.model.labels.title
            objectName: "settingsPage"
            contentWidth: availableWidth
            clip: true
            // Where the content is taller than the view, its scroll bar stays in sight to say so.
            ScrollBar.vertical.policy: scroller.contentHeight > scroller.availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            ScrollBar.vertical.Accessible.name: root.model.labels.title
            // Nothing here is wider than the view.
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ColumnLayout {
                width: scroller.availableWidth - 40
                x: 20
                spacing: 16

                Item { implicitHeight: 0 }

                FormSection {
                    Layout.fillWidth: true
                    header: root.model.labels.syncHeader

                    SettingsRow {
                        objectName: "syncServerRow"
                        text: root.model.labels.syncServerTitle
                        caption: root.model.syncStatusText
                        iconName: root.model.labels.syncServerIcon
                        iconSize: Theme.title2 + 4
                        iconColor: root.model.syncConfigured ? Theme.green : Theme.secondary
                        navigates: true
                        onClicked: stack.push(syncSettingsPage, { model: root.model.openSyncSettings() })
                    }

                    SettingsRow {
                        objectName: "syncNowButton"
                        visible: root.model.syncConfigured
                        enabled: root.model.canSyncNow
                        text: root.model.labels.syncNowTitle
                        iconName: root.model.labels.syncNowIcon
                        onClicked: root.model.syncNow()
                    }

                    SettingsValueRow {
                        objectName: "lastSyncRow"
                        visible: root.model.showsLastSync
                        label: root.model.labels.lastSyncLabel
                        value: root.model.lastSyncText
                    }

                    Text {
                        objectName: "syncStatusLine"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        Layout.fillWidth: true
                        visible: root.model.showsStatusLine
                        wrapMode: Text.Wrap
                        text: root.model.statusLine
                        font.pixelSize: Theme.caption
                        color: Theme.orange
                    }
                }

                SettingsFooter { text: root.model.labels.syncFooter }

                FormSection {
                    Layout.fillWidth: true
                    header: root.model.labels.securityHeader

                    SettingsRow {
                        objectName: "biometricButton"
                        text: root.model.biometricTitle
                        iconName: root.model.labels.biometricIcon
                        destructive: root.model.biometricEnrolled
                        onClicked: root.model.toggleBiometrics()
                    }

                    Text {
                        objectName: "biometricMessage"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        Layout.fillWidth: true
                        visible: text !== ""
                        wrapMode: Text.Wrap
                        text: root.model.biometricMessage
                        font.pixelSize: Theme.caption
                        color: Theme.orange
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10

                        Text {
                            Layout.fillWidth: true
                            text: root.model.labels.autoLockLabel
                            font.pixelSize: Theme.body
                            color: Theme.primary
                        }

                        ComboBox {
                            id: autoLockPicker
                            objectName: "autoLockPicker"
                            implicitWidth: 130
                            model: root.model.autoLockOptions
                            textRole: "label"
                            valueRole: "minutes"
                            currentIndex: root.model.autoLockIndex
                            font.pixelSize: Theme.body
                            Accessible.name: root.model.labels.autoLockLabel
                            onActivated: (index) => {
                                root.model.autoLockIndex = index
                                // Choosing breaks the binding; the model stays the one source.
                                currentIndex = Qt.binding(() => root.model.autoLockIndex)
                            }

                            delegate: ItemDelegate {
                                required property var modelData
                                required property int index
                                objectName: "autoLockOption" + index
                                width: autoLockPicker.width
                                text: modelData.label
                                font.pixelSize: Theme.body
                                highlighted: autoLockPicker.highlightedIndex === index
                                Accessible.name: text
                            }
                        }
                    }

                    SettingsRow {
                        objectName: "changePasswordRow"
                        text: root.model.labels.changePasswordTitle
                        iconName: root.model.labels.changePasswordIcon
                        navigates: true
                        onClicked: stack.push(changePasswordPage, { model: root.model.openChangePassword() })
                    }

                    SettingsRow {
                        objectName: "linkVaultRow"
                        visible: root.model.showsLinkRow
                        text: root.model.labels.linkTitle
                        iconName: root.model.labels.linkIcon
                        navigates: true
                        onClicked: stack.push(linkVaultPage, { model: root.model.openLinkVault() })
                    }

                    SettingsRow {
                        objectName: "lockNowButton"
                        text: root.model.labels.lockTitle
                        iconName: root.model.labels.lockIcon
                        destructive: true
                        onClicked: root.model.lockNow()
                    }
                }

                InterchangeSection {
                    objectName: "interchangeSection"
                    Layout.fillWidth: true
                    model: root.model.interchange
                }

                FormSection {
                    Layout.fillWidth: true
                    header: root.model.labels.aboutHeader

                    SettingsValueRow {
                        objectName: "versionRow"
                        label: root.model.labels.versionLabel
                        value: root.model.labels.versionValue
                    }
                    SettingsValueRow {
                        objectName: "encryptionRow"
                        label: root.model.labels.encryptionLabel
                        value: root.model.labels.encryptionValue
                    }
                }

                Item { implicitHeight: 4 }
            }
        }
    }
}
