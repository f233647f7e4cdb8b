pragma Singleton
import QtQuick

// Theme: the colours and text sizes every screen draws with, in one place.
// Usage: color: Theme.accent; font.pixelSize: Theme.body; color: Theme.withAlpha(Theme.accent, 0.25)
// Colours follow the light system palette; sizes are the platform's text styles in pixels.
QtObject {
    readonly property color accent: "#007aff"
    readonly property color purple: "#af52de"
    readonly property color indigo: "#5856d6"
    readonly property color red: "#ff3b30"
    readonly property color orange: "#ff9500"
    readonly property color yellow: "#ffcc00"
    readonly property color green: "#34c759"

    readonly property color windowBackground: "#f2f2f7"
    readonly property color primary: "#1d1d1f"
    readonly property color secondary: withAlpha(primary, 0.6)
    readonly property color tertiary: withAlpha(primary, 0.35)

    readonly property int largeTitle: 28
    readonly property int title: 22
    readonly property int title2: 18
    readonly property int title3: 16
    readonly property int headline: 14
    readonly property int body: 14
    readonly property int callout: 13
    readonly property int subheadline: 12
    readonly property int caption: 11
    readonly property int caption2: 11

    function withAlpha(c, alpha) {
        return Qt.rgba(c.r, c.g, c.b, alpha)
    }
}
