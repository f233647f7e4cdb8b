import QtQuick
import QtQuick.Layouts
import Vellumor

// FieldCard: one field of an entry on a glass card: the symbol, the caption above the selectable
// value, and the card's buttons at the trailing edge.
// Usage: FieldCard { iconName: "person.fill"; label: "用户名"; value: …; buttons: [IconButton { … }] }
GlassPanel {
    id: root

    property string iconName
    property string label
    property string value
    property bool monospace: false
    property color valueColor: Theme.primary
    property real valueSize: Theme.body
    property int valueWeight: Font.Normal
    property int maximumLines: 2 // 0: no limit
    property bool iconAtTop: false
    // A secret value (a password) cannot be selected: on X11 a selection lands in the primary
    // selection, where any window could paste it. The copy buttons are the way to copy it.
    property bool secret: false
    property alias buttons: trailing.data
    property alias valueItem: valueText

    radius: 14
    implicitHeight: row.implicitHeight + 24

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 10

        Icon {
            Layout.preferredWidth: 24
            Layout.alignment: root.iconAtTop ? Qt.AlignTop : Qt.AlignVCenter
            name: root.iconName
            size: Theme.body + 2
            color: Theme.secondary
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Text {
                text: root.label
                font.pixelSize: Theme.caption
                color: Theme.secondary
            }

            TextEdit {
                id: valueText
                Layout.fillWidth: true
                Layout.maximumHeight: root.maximumLines > 0 ? metrics.height * root.maximumLines + 2 : -1
                clip: true
                readOnly: true
                // Read as a read-only field named by its caption, its text the value.
                Accessible.role: Accessible.EditableText
                Accessible.name: root.label
                Accessible.readOnly: true
                selectByMouse: !root.secret
                activeFocusOnPress: !root.secret
                wrapMode: TextEdit.Wrap
                text: root.value
                color: root.valueColor
                font.pixelSize: root.valueSize
                font.weight: root.valueWeight
                font.family: root.monospace ? "monospace" : Qt.application.font.family
            }

            FontMetrics {
                id: metrics
                font: valueText.font
            }
        }

        RowLayout {
            id: trailing
            spacing: 0
        }
    }
}
