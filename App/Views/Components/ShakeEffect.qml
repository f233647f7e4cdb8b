import QtQuick

// ShakeEffect: the horizontal shake of a field after a failed attempt. Its trigger is a number
// the view animates from n to n + 1 (linearly, 0.45 s) whenever the model raises its shake
// counter; with p the fractional part the field moves (1 − p) × amount × sin(p × 2π × shakesPerUnit)
// points sideways, so it swings three times and settles, and rests at 0 on whole numbers.
// Usage: property real shake: model.shakeTrigger
//        Behavior on shake { NumberAnimation { duration: 450; easing.type: Easing.Linear } }
//        transform: ShakeEffect { trigger: shake }
Translate {
    property real trigger: 0
    property real amount: 9
    property real shakesPerUnit: 3
    readonly property real progress: trigger - Math.floor(trigger)

    x: (1 - progress) * amount * Math.sin(progress * 2 * Math.PI * shakesPerUnit)
    y: 0
}
