import QtQuick
import QtQuick.Layouts
import Vellumor

// FormSection: a captioned group of form rows on a glass card.
// Usage: FormSection { header: "基本信息"; FormTextField { … } FormTextField { … } }
ColumnLayout {
    id: root

    property string header
    default property alias rows: body.data

    spacing: 6

    Text {
        visible: root.header !== ""
        leftPadding: 4
        text: root.header
        Accessible.role: Accessible.Heading
        Accessible.name: text
        font.pixelSize: Theme.caption
        font.weight: Font.Medium
        color: Theme.secondary
    }

    GlassPanel {
        Layout.fillWidth: true
        radius: 12
        implicitHeight: body.implicitHeight + 20

        ColumnLayout {
            id: body
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
        }
    }
}
