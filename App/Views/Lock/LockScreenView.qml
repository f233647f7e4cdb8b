import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vellumor

// The lock screen: the key badge, the title, and a glass panel with the password field, the error
// line and the unlock (and, when enrolled, biometric) button. The field takes focus on appearing
// and again whenever it is enabled after an attempt.
Item {
    id: root

    required property LockScreenModel model

    BackgroundGradient {
        anchors.fill: parent
        startColor: Theme.withAlpha(Theme.accent, 0.22)
        middleColor: Theme.withAlpha(Theme.indigo, 0.16)
        endColor: Theme.withAlpha(Theme.accent, 0.06)
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width, 380 + 2 * 24)
        spacing: 32

        GlassPanel {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 96
            implicitHeight: 96
            radius: 48
            tint: Theme.accent
            tintOpacity: 0.55
            shadowColor: Theme.withAlpha(Theme.accent, 0.3)
            shadowRadius: 24
            shadowOffsetY: 8

            Icon {
                anchors.centerIn: parent
                name: root.model.labels.icon
                size: 44
                color: "white"
            }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 6

            Text {
                Layout.alignment: Qt.AlignHCenter
                text: root.model.labels.title
                Accessible.role: Accessible.Heading
                Accessible.name: text
                font.pixelSize: Theme.largeTitle
                font.bold: true
                color: Theme.primary
            }

            Text {
                Layout.alignment: Qt.AlignHCenter
                text: root.model.labels.subtitle
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font.pixelSize: Theme.callout
                color: Theme.secondary
            }
        }

        GlassPanel {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            implicitHeight: panelColumn.implicitHeight + 2 * 24
            radius: 28

            ColumnLayout {
                id: panelColumn
                anchors.fill: parent
                anchors.margins: 24
                spacing: 16

                GlassTextField {
                    id: passwordField

                    property real shake: root.model.shakeTrigger

                    Layout.fillWidth: true
                    placeholderText: root.model.labels.placeholder
                    secure: true
                    AccessibleField.name: root.model.labels.fieldName
                    enabled: root.model.fieldEnabled
                    // The model reads the text once, on submit, and empties the field.
                    onAccepted: root.model.unlockFrom(passwordField)
                    onEnabledChanged: if (enabled) forceActiveFocus()
                    transform: ShakeEffect { trigger: passwordField.shake }

                    Behavior on shake { NumberAnimation { duration: 450; easing.type: Easing.Linear } }
                }

                // The error line grows in from the top edge while fading in; it goes at once when
                // the next attempt starts.
                Item {
                    id: errorLine
                    Layout.fillWidth: true
                    Layout.preferredHeight: root.model.showError ? errorText.implicitHeight : 0
                    visible: root.model.showError || Layout.preferredHeight > 0
                    clip: true

                    Behavior on Layout.preferredHeight { enabled: root.model.showError; Spring { preset: Springs.standard } }

                    Text {
                        id: errorText
                        width: parent.width
                        y: root.model.showError ? 0 : -implicitHeight
                        opacity: root.model.showError ? 1 : 0
                        text: root.model.labels.errorText
                        // An alert, so that a screen reader says it when it appears.
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: root.model.showError ? text : ""
                        font.pixelSize: Theme.callout
                        color: Theme.red
                        horizontalAlignment: Text.AlignHCenter

                        Behavior on y { enabled: root.model.showError; Spring { preset: Springs.standard } }
                        Behavior on opacity { enabled: root.model.showError; Spring { preset: Springs.standard } }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 16

                    ProminentButton {
                        Layout.fillWidth: true
                        glass: true
                        text: root.model.labels.unlockTitle
                        busy: root.model.unlocking
                        enabled: root.model.fieldEnabled && passwordField.length > 0
                        onClicked: root.model.unlockFrom(passwordField)
                    }

                    GlassButton {
                        visible: root.model.showsBiometricButton
                        implicitWidth: root.model.biometricScanning ? implicitContentWidth + 24 : 44
                        implicitHeight: 44
                        iconName: root.model.labels.biometricIcon
                        iconSize: Theme.title2 + 4
                        text: root.model.biometricScanning ? root.model.labels.biometricReason : root.model.labels.biometricTitle
                        display: root.model.biometricScanning ? AbstractButton.TextBesideIcon : AbstractButton.IconOnly
                        enabled: root.model.biometricEnabled
                        onClicked: root.model.unlockWithBiometrics()
                    }
                }
            }
        }
    }

    Component.onCompleted: passwordField.forceActiveFocus()
}
