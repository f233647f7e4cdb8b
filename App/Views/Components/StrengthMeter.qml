import QtQuick
import QtQuick.Layouts
import Vellumor

// StrengthMeter: five capsules lit from the left in the score's colour, the caption
// "强度：<label>" and, for short passwords, the hint "建议至少 8 位".
// Usage: StrengthMeter { model: screenModel.passwordStrength; Layout.fillWidth: true }
// where the screen model keeps the StrengthMeterModel's password in step with its field.
ColumnLayout {
    id: root

    required property StrengthMeterModel model
    readonly property color litColor: Theme[model.color]

    spacing: 4
    Accessible.role: Accessible.Indicator
    Accessible.name: model.caption

    Row {
        id: bar
        Layout.fillWidth: true
        spacing: 4

        Repeater {
            model: root.model.segmentCount
            Rectangle {
                required property int index
                width: (bar.width - bar.spacing * (root.model.segmentCount - 1)) / root.model.segmentCount
                height: 4
                radius: 2
                color: index < root.model.litSegments ? root.litColor : Theme.withAlpha(Theme.primary, 0.12)
                Behavior on color { SpringColorAnimation { preset: Springs.standard } }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true

        Text {
            text: root.model.caption
            font.pixelSize: Theme.caption2
            color: Theme.secondary
        }

        Item { Layout.fillWidth: true }

        Text {
            visible: root.model.showsHint
            text: root.model.hint
            font.pixelSize: Theme.caption2
            color: Theme.orange
        }
    }
}
