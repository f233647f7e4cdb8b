import QtQuick
import QtQuick.Layouts
import Vellumor

// EntryRowView: one row of the entry list: the avatar, the title with the one-time-code marker, the
// user name, and the favourite star.
// Usage: EntryRowView { title: …; username: …; avatarColor: …; avatarInitial: …; hasTotp: …; favoriteIcon: … }
Item {
    id: root

    property string title
    property string username
    property color avatarColor
    property string avatarInitial
    property bool hasTotp
    property string favoriteIcon // "star.fill" for a favourite, else empty
    property bool selected

    implicitHeight: layout.implicitHeight + 2 * 6

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: root.selected ? Theme.withAlpha(Theme.accent, 0.18) : "transparent"
    }

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 12

        EntryAvatar {
            tint: root.avatarColor
            initial: root.avatarInitial
            size: 36
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            RowLayout {
                Layout.fillWidth: true
                spacing: 6

                Text {
                    Layout.fillWidth: implicitWidth > width
                    Layout.maximumWidth: implicitWidth
                    text: root.title
                    font.pixelSize: Theme.body
                    font.weight: Font.Medium
                    color: Theme.primary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }

                Icon {
                    visible: root.hasTotp
                    name: "timer"
                    size: Theme.caption2
                    color: Theme.secondary
                }

                Item { Layout.fillWidth: true }
            }

            Text {
                Layout.fillWidth: true
                text: root.username
                font.pixelSize: Theme.subheadline
                color: Theme.secondary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }

        Icon {
            visible: root.favoriteIcon !== ""
            name: root.favoriteIcon
            size: Theme.caption + 2
            color: Theme.yellow
        }
    }
}
