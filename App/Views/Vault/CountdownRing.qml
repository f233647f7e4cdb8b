import QtQuick
import Vellumor

// CountdownRing: the 32 × 32 ring of a one-time code: a faint full circle, an arc from twelve
// o'clock clockwise over the part of the period left, and the seconds left in the centre.
// Usage: CountdownRing { progress: model.totpProgress; remaining: model.totpRemaining; urgent: model.totpUrgent }
Item {
    id: root

    property real progress
    property int remaining
    property bool urgent

    implicitWidth: 32
    implicitHeight: 32

    Canvas {
        id: canvas
        anchors.fill: parent

        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const centre = width / 2
            const radius = centre - 1.5
            ctx.lineWidth = 3
            ctx.strokeStyle = Theme.withAlpha(Theme.primary, 0.12)
            ctx.beginPath()
            ctx.arc(centre, centre, radius, 0, 2 * Math.PI)
            ctx.stroke()
            ctx.lineCap = "round"
            ctx.strokeStyle = root.urgent ? Theme.red : Theme.accent
            ctx.beginPath()
            ctx.arc(centre, centre, radius, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * root.progress)
            ctx.stroke()
        }
    }

    onProgressChanged: canvas.requestPaint()
    onUrgentChanged: canvas.requestPaint()

    Text {
        anchors.centerIn: parent
        text: root.remaining
        font.pixelSize: Theme.caption2 - 1
        font.family: "monospace"
        color: Theme.secondary
    }
}
