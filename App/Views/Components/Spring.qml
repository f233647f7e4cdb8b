import QtQuick

// Spring: a SpringAnimation set the way the screens' motion is given, by response and damping
// fraction (see Springs for the mapping).
// Usage: Behavior on width { Spring { preset: Springs.standard } }
//        NumberAnimation-like use in a Transition: Spring { property: "x"; response: 0.35 }
SpringAnimation {
    property var preset: Springs.standard
    property real response: preset.response
    property real dampingFraction: preset.dampingFraction

    spring: Springs.stiffness(response)
    damping: Springs.damping(response, dampingFraction)
    epsilon: 0.005
}
