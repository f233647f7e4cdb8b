import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vellumor

// The password generator panel: the generated password with regenerate and copy, the length
// slider, the four class chips, the look-alike switch and "使用此密码".
ColumnLayout {
    id: root

    required property PasswordGeneratorModel model

    spacing: 12
    Layout.topMargin: 4
    Layout.bottomMargin: 4

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: passwordRow.implicitHeight + 20
        radius: 10
        color: Theme.withAlpha(Theme.primary, 0.05)

        RowLayout {
            id: passwordRow
            anchors.fill: parent
            anchors.margins: 10
            spacing: 4

            TextEdit {
                objectName: "generatedPassword"
                Layout.fillWidth: true
                Layout.maximumHeight: metrics.height * 2 + 2
                clip: true
                readOnly: true
                // Not selectable: on X11 a selection lands in the primary selection, where any
                // window could paste the password. The copy button is the way to copy it.
                selectByMouse: false
                activeFocusOnPress: false
                wrapMode: TextEdit.WrapAnywhere
                text: root.model.generated
                Accessible.role: Accessible.EditableText
                Accessible.name: root.model.labels.generatedName
                Accessible.readOnly: true
                font.family: "monospace"
                font.pixelSize: Theme.body
                color: Theme.primary

                FontMetrics {
                    id: metrics
                    font.family: "monospace"
                    font.pixelSize: Theme.body
                }
            }

            IconButton {
                objectName: "regenerateButton"
                text: root.model.labels.regenerateName
                iconName: root.model.labels.regenerateIcon
                iconColor: Theme.accent
                onClicked: root.model.regenerate()
            }

            IconButton {
                objectName: "copyGeneratedButton"
                text: root.model.labels.copyName
                iconName: root.model.labels.copyIcon
                iconColor: Theme.secondary
                onClicked: root.model.copy()
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 10

        Text {
            text: root.model.labels.lengthLabel
            font.pixelSize: Theme.subheadline
            color: Theme.primary
        }

        Slider {
            objectName: "lengthSlider"
            Layout.fillWidth: true
            from: root.model.minimumLength
            to: root.model.maximumLength
            stepSize: 1
            snapMode: Slider.SnapAlways
            value: root.model.length
            onMoved: root.model.setSliderValue(value)
            Accessible.name: root.model.labels.lengthLabel
        }

        Text {
            Layout.preferredWidth: 24
            horizontalAlignment: Text.AlignRight
            text: root.model.length
            font.pixelSize: Theme.subheadline
            font.family: "monospace"
            color: Theme.primary
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        Repeater {
            model: root.model.chips

            delegate: Button {
                // A screen reader's "press" clicks it, as the keyboard does.
                Accessible.onPressAction: clicked()
                id: chip
                required property var modelData
                required property int index

                objectName: "chip" + index
                text: modelData.label
                leftPadding: 10
                rightPadding: 10
                topPadding: 6
                bottomPadding: 6
                checkable: false
                Accessible.name: modelData.name
                Accessible.checkable: true
                Accessible.checked: modelData.on
                Accessible.onToggleAction: clicked()
                onClicked: root.model.toggleChip(index)

                contentItem: Text {
                    text: chip.text
                    font.pixelSize: Theme.caption
                    font.family: "monospace"
                    font.weight: Font.Medium
                    color: chip.modelData.on ? Theme.accent : Theme.secondary
                }

                background: Rectangle {
                    radius: 8
                    color: chip.modelData.on ? Theme.withAlpha(Theme.accent, 0.25) : Theme.withAlpha(Theme.primary, 0.07)
                }
            }
        }

        Item { Layout.fillWidth: true }
    }

    Switch {
        objectName: "excludeAmbiguousSwitch"
        Layout.fillWidth: true
        text: root.model.labels.excludeAmbiguousLabel
        font.pixelSize: Theme.subheadline
        checked: root.model.excludeAmbiguous
        onToggled: root.model.excludeAmbiguous = checked
    }

    ProminentButton {
        objectName: "useGeneratedButton"
        Layout.fillWidth: true
        large: false
        glass: true
        text: root.model.labels.useLabel
        onClicked: root.model.use()
    }
}
