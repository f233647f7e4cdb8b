import QtQuick

// SpringColorAnimation: the stand-in for a spring on a colour (Qt springs only numbers): an ease-out
// over the settling time of a critically damped spring of the same response.
// Usage: Behavior on color { SpringColorAnimation { preset: Springs.standard } }
ColorAnimation {
    property var preset: Springs.standard
    property real response: preset.response

    duration: Springs.settleMilliseconds(response)
    easing.type: Easing.OutCubic
}
