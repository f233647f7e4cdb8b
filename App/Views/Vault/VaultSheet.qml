import QtQuick
import QtQuick.Controls
import Vellumor

// VaultSheet: the modal sheet of the vault screens, centred over the window with the window dimmed.
// Usage: VaultSheet { open: model.showingAdd; onDismissed: model.addSheet.cancel(); EntryEditView { … } }
// Escape dismisses it; clicking outside does not. In a window shorter or narrower than the sheet's
// preferred size the sheet shrinks to keep a margin, so its navigation bar (with the main action)
// stays on screen and its content scrolls.
Dialog {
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
    readonly property real windowMargin: 10
    contentWidth: Math.max(0, Math.min(sheetWidth, parent ? parent.width - 2 * windowMargin : sheetWidth))
    contentHeight: Math.max(0, Math.min(sheetHeight, parent ? parent.height - 2 * windowMargin : sheetHeight))
    closePolicy: Popup.CloseOnEscape
    visible: open

    onClosed: if (open) dismissed()

    // The title is the dialog's name for assistive tools; the sheet's content shows its own.
    header: null
    footer: null

    background: Rectangle {
        radius: 16
        color: Theme.windowBackground
        border.color: Theme.withAlpha(Theme.primary, 0.12)
    }

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.25) }
}
