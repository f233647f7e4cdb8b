import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window
    width: 980
    height: 640
    minimumWidth: 760
    minimumHeight: 500
    visible: true
    title: "Vellumor"
}
