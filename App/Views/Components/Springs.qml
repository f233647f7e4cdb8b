pragma Singleton
import QtQuick

// Springs: the motion presets of the screens and the one mapping from a spring given as
// response (seconds) and damping fraction to Qt's SpringAnimation parameters.
// Usage: Behavior on x { Spring { preset: Springs.page } }   or   Spring { response: 0.5; dampingFraction: 1 }
// Colours: Behavior on color { SpringColorAnimation { preset: Springs.standard } }
//
// Qt's SpringAnimation advances in fixed 16 ms steps: v += spring·(to − x) − damping·v, then
// x += v·0.016 s. That is the damped spring x″ = ω²·(to − x) − 2ζω·x′ with ω² = spring / 0.016 and
// 2ζω = damping / 0.016. A spring of response r (the period of its undamped swing) and damping
// fraction ζ has ω = 2π / r, hence spring = ω²·0.016 and damping = 2ζω·0.016. Qt caps damping at 1,
// which ζ = 1 reaches only for responses under about 0.2 s.
QtObject {
    readonly property real step: 0.016

    // The presets: response in seconds, damping fraction (1: critically damped, no overshoot).
    readonly property var screen: ({ response: 0.35, dampingFraction: 1.0 })   // root view phase change
    readonly property var page: ({ response: 0.4, dampingFraction: 1.0 })     // wizard page change
    readonly property var standard: ({ response: 0.5, dampingFraction: 1.0 }) // indicators, meter, error line
    readonly property var quick: ({ response: 0.2, dampingFraction: 1.0 })    // reveal toggles
    readonly property var standardDefault: ({ response: 0.55, dampingFraction: 1.0 }) // "the default animation"

    function stiffness(response) {
        const omega = 2 * Math.PI / response
        return omega * omega * step
    }

    function damping(response, dampingFraction) {
        return Math.min(1.0, 2 * dampingFraction * (2 * Math.PI / response) * step)
    }

    // Time for a critically damped spring to settle within 1 % of its target: (1 + ωt)·e^(−ωt) = 0.01
    // at ωt ≈ 6.64, i.e. about 1.06 × response. Used where Qt cannot run a spring (colours).
    function settleMilliseconds(response) {
        return Math.round(1057 * response)
    }
}
