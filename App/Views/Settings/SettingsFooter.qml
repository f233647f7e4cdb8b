import QtQuick
import QtQuick.Layouts
import Vellumor

// SettingsFooter: the explanatory caption under a settings section.
// Usage: SettingsFooter { text: model.syncFooter }
Text {
    Layout.fillWidth: true
    Layout.topMargin: -10
    leftPadding: 4
    rightPadding: 4
    wrapMode: Text.Wrap
    font.pixelSize: Theme.caption
    color: Theme.secondary
}
