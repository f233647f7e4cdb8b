import QtQuick
import QtQuick.Controls
import Vellumor

// VaultSheet: the modal sheet of the vault screens, centred over the window with the window dimmed.
// Usage: VaultSheet { open: model.showingAdd; onDismissed: model.addSheet.cancel(); EntryEditView { … } }
// Escape dismisses it; clicking outside does not.
Popup {
    id: root

    // Bound to the model's flag; the sheet follows it.
    property bool open: false
    property real sheetWidth: 480
    property real sheetHeight: 560
    signal dismissed()

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    dim: true
    focus: true
    padding: 0
    contentWidth: sheetWidth
    contentHeight: sheetHeight
    closePolicy: Popup.CloseOnEscape
    visible: open

    onClosed: if (open) dismissed()

    background: Rectangle {
        radius: 16
        color: Theme.windowBackground
        border.color: Theme.withAlpha(Theme.primary, 0.12)
    }

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.25) }
}
