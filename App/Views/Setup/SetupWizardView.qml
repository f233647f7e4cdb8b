import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vellumor

// The first-run wizard: the step indicator and four pages (welcome, master password, decoy
// password, progress). A page coming in slides 30 px in from the right while fading in; the page
// going slides 30 px out to the left while fading out, both on the page spring.
Item {
    id: root

    required property SetupWizardModel model

    BackgroundGradient {
        anchors.fill: parent
        startColor: Theme.withAlpha(Theme.accent, 0.25)
        middleColor: Theme.withAlpha(Theme.purple, 0.18)
        endColor: Theme.withAlpha(Theme.accent, 0.08)
    }

    Row {
        id: indicator
        anchors.top: parent.top
        anchors.topMargin: 32
        anchors.horizontalCenter: parent.horizontalCenter
        height: 8
        spacing: 8
        visible: root.model.showsStepIndicator
        Accessible.ignored: true

        Repeater {
            model: root.model.indicatorSteps
            Rectangle {
                required property int index
                height: 8
                radius: 4
                width: index === root.model.step ? 24 : 8
                color: index <= root.model.step ? Theme.accent : Theme.withAlpha(Theme.primary, 0.15)
                Behavior on width { Spring { preset: Springs.standard } }
                Behavior on color { SpringColorAnimation { preset: Springs.standard } }
            }
        }
    }

    Item {
        id: pages
        anchors.top: indicator.bottom
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        WizardPage {
            stepIndex: 0
            actionTitle: root.model.labels.startTitle
            onAction: root.model.start()

            Item { Layout.fillHeight: true }

            GlassPanel {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 128
                implicitHeight: 128
                radius: 64
                tint: Theme.accent
                tintOpacity: 0.55

                Icon {
                    anchors.centerIn: parent
                    name: root.model.labels.welcomeIcon
                    size: 64
                    color: "white"
                }
            }

            ColumnLayout {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 24
                spacing: 12

                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: root.model.labels.welcomeTitle
                    font.pixelSize: Theme.largeTitle
                    font.bold: true
                    color: Theme.primary
                }

                Text {
                    Layout.alignment: Qt.AlignHCenter
                    horizontalAlignment: Text.AlignHCenter
                    text: root.model.labels.welcomeSubtitle
                    font.pixelSize: Theme.title3
                    color: Theme.secondary
                }
            }

            GlassPanel {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 24
                implicitWidth: featureColumn.implicitWidth + 2 * 20
                implicitHeight: featureColumn.implicitHeight + 2 * 20
                radius: 24

                ColumnLayout {
                    id: featureColumn
                    anchors.centerIn: parent
                    spacing: 14

                    Repeater {
                        model: root.model.features

                        RowLayout {
                            required property var modelData
                            spacing: 10

                            Icon {
                                Layout.preferredWidth: 28
                                Layout.alignment: Qt.AlignVCenter
                                name: modelData.icon
                                size: 22
                                color: Theme.accent
                            }

                            ColumnLayout {
                                spacing: 2

                                Text {
                                    text: modelData.title
                                    font.pixelSize: Theme.headline
                                    font.bold: true
                                    color: Theme.primary
                                }

                                Text {
                                    text: modelData.caption
                                    font.pixelSize: Theme.caption
                                    color: Theme.secondary
                                }
                            }
                        }
                    }
                }
            }

            Item { Layout.fillHeight: true }
        }

        WizardPage {
            stepIndex: 1
            actionTitle: root.model.labels.continueTitle
            actionEnabled: root.model.canContinue
            onAction: root.model.advanceFromRealPassword()
            initialFocus: realField

            Item { Layout.fillHeight: true }

            PageHeading {
                title: root.model.labels.realTitle
                subtitle: root.model.labels.realSubtitle
            }

            FieldColumn {
                GlassTextField {
                    id: realField
                    Layout.fillWidth: true
                    placeholderText: root.model.labels.realPlaceholder
                    secure: true
                    text: root.model.realPassword
                    onTextEdited: root.model.realPassword = text
                }

                GlassTextField {
                    Layout.fillWidth: true
                    placeholderText: root.model.labels.confirmPlaceholder
                    secure: true
                    text: root.model.realConfirm
                    onTextEdited: root.model.realConfirm = text
                }

                StrengthMeter {
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    Layout.rightMargin: 4
                    visible: root.model.showsStrength
                    model: root.model.realPasswordStrength
                }

                ErrorLine {}
            }

            Item { Layout.fillHeight: true }
        }

        WizardPage {
            stepIndex: 2
            actionTitle: root.model.labels.createTitle
            actionEnabled: root.model.canCreate
            onAction: root.model.createVaults()
            initialFocus: decoyField

            Item { Layout.fillHeight: true }

            GlassPanel {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 88
                implicitHeight: 88
                radius: 44
                tint: Theme.purple
                tintOpacity: 0.4

                Icon {
                    anchors.centerIn: parent
                    name: root.model.labels.decoyIcon
                    size: 44
                    color: "white"
                }
            }

            PageHeading {
                Layout.topMargin: 16
                title: root.model.labels.decoyTitle
                subtitle: root.model.labels.decoySubtitle
            }

            FieldColumn {
                GlassTextField {
                    id: decoyField
                    Layout.fillWidth: true
                    placeholderText: root.model.labels.decoyPlaceholder
                    secure: true
                    text: root.model.decoyPassword
                    onTextEdited: root.model.decoyPassword = text
                }

                GlassTextField {
                    Layout.fillWidth: true
                    placeholderText: root.model.labels.confirmPlaceholder
                    secure: true
                    text: root.model.decoyConfirm
                    onTextEdited: root.model.decoyConfirm = text
                }

                GlassPanel {
                    Layout.fillWidth: true
                    implicitHeight: samplesRow.implicitHeight + 2 * 14
                    radius: 14

                    RowLayout {
                        id: samplesRow
                        anchors.fill: parent
                        anchors.margins: 14
                        spacing: 12

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            Text {
                                Layout.fillWidth: true
                                text: root.model.labels.samplesTitle
                                font.pixelSize: Theme.subheadline + 1
                                font.weight: Font.Medium
                                color: Theme.primary
                            }

                            Text {
                                Layout.fillWidth: true
                                text: root.model.labels.samplesCaption
                                font.pixelSize: Theme.caption
                                color: Theme.secondary
                                wrapMode: Text.Wrap
                            }
                        }

                        Switch {
                            id: samplesSwitch
                            Layout.alignment: Qt.AlignVCenter
                            text: root.model.labels.samplesTitle
                            display: AbstractButton.IconOnly
                            checked: root.model.includeDecoySamples
                            onToggled: root.model.includeDecoySamples = checked
                            Accessible.name: text
                            contentItem: Item {} // the label stands beside it
                            padding: 0
                            implicitWidth: indicator.implicitWidth + leftPadding + rightPadding

                            indicator: Rectangle {
                                implicitWidth: 38
                                implicitHeight: 22
                                x: samplesSwitch.leftPadding
                                y: (samplesSwitch.height - height) / 2
                                radius: height / 2
                                color: samplesSwitch.checked ? Theme.green : Theme.withAlpha(Theme.primary, 0.15)
                                Behavior on color { ColorAnimation { duration: 150 } }

                                Rectangle {
                                    width: 18
                                    height: 18
                                    radius: 9
                                    y: 2
                                    x: samplesSwitch.checked ? parent.width - width - 2 : 2
                                    color: "white"
                                    Behavior on x { Spring { preset: Springs.quick } }
                                }
                            }
                        }
                    }
                }

                ErrorLine {}
            }

            Item { Layout.fillHeight: true }
        }

        WizardPage {
            stepIndex: 3

            Item { Layout.fillHeight: true }

            Spinner {
                Layout.alignment: Qt.AlignHCenter
                size: 36
            }

            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 16
                text: root.model.labels.creatingText
                font.pixelSize: Theme.callout
                color: Theme.secondary
            }

            Item { Layout.fillHeight: true }
        }
    }

    // One page of the wizard: a column between flexible space above the page's main button, which
    // stays at the bottom edge whatever the window's height; the column scrolls, with its scroll bar
    // showing, only when the window is too short for it. The page slides in and out as the step
    // changes.
    component WizardPage: Item {
        id: page

        property int stepIndex
        property string actionTitle // none: a page without a button
        property bool actionEnabled: true
        property Item initialFocus: null // takes the keyboard focus when the page comes in
        readonly property bool current: root.model.step === stepIndex
        // 48 px under the button, less in a short window so that the column keeps its room.
        readonly property real bottomSpace: height >= 560 ? 48 : 24
        default property alias content: column.data
        signal action()

        width: pages.width
        height: pages.height
        visible: opacity > 0
        enabled: current

        onCurrentChanged: {
            if (current) {
                leave.stop()
                enter.restart()
                // After this change has also enabled the page.
                if (initialFocus)
                    Qt.callLater(() => page.initialFocus.forceActiveFocus())
            } else {
                keepsEndInView = false
                enter.stop()
                leave.restart()
            }
        }
        Component.onCompleted: opacity = current ? 1 : 0

        // The error line sits at the end of the column: in a window too short for the column it
        // is scrolled into view, or a refused button press would seem to do nothing. The column
        // grows by the line only at its next layout, so the end is kept in view until the user
        // scrolls.
        property bool keepsEndInView: false
        function revealEnd() {
            keepsEndInView = true
            scrollToEnd()
        }
        function scrollToEnd() {
            if (scroller.contentHeight > scroller.height)
                scroller.contentY = scroller.contentHeight - scroller.height
        }
        Connections {
            target: root.model
            function onErrorMessageChanged() {
                if (page.current && root.model.hasError)
                    Qt.callLater(page.revealEnd)
            }
        }

        Flickable {
            id: scroller
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: actionButton.visible ? actionButton.top : parent.bottom
            anchors.bottomMargin: actionButton.visible ? 16 : 0
            contentWidth: width
            contentHeight: Math.max(height, column.implicitHeight)
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            onContentHeightChanged: if (page.keepsEndInView) page.scrollToEnd()
            onMovementStarted: page.keepsEndInView = false

            ScrollBar.vertical: ScrollBar {
                policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }

            ColumnLayout {
                id: column
                width: scroller.width
                height: scroller.contentHeight
                spacing: 0
            }
        }

        ProminentButton {
            id: actionButton
            anchors.bottom: parent.bottom
            anchors.bottomMargin: page.bottomSpace
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(280, pages.width - 48)
            visible: page.actionTitle !== ""
            text: page.actionTitle
            enabled: page.actionEnabled
            onClicked: {
                page.action()
                if (root.model.hasError)
                    Qt.callLater(page.revealEnd)
            }
        }

        ParallelAnimation {
            id: enter
            Spring { target: page; property: "x"; from: 30; to: 0; preset: Springs.page }
            Spring { target: page; property: "opacity"; from: 0; to: 1; preset: Springs.page }
        }

        ParallelAnimation {
            id: leave
            Spring { target: page; property: "x"; to: -30; preset: Springs.page }
            Spring { target: page; property: "opacity"; to: 0; preset: Springs.page }
        }
    }

    component PageHeading: ColumnLayout {
        property string title
        property string subtitle

        Layout.fillWidth: false
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: pages.width - 48
        spacing: 10

        Text {
            Layout.alignment: Qt.AlignHCenter
            text: parent.title
            Accessible.role: Accessible.Heading
            Accessible.name: text
            font.pixelSize: Theme.largeTitle
            font.bold: true
            color: Theme.primary
        }

        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: pages.width - 48
            horizontalAlignment: Text.AlignHCenter
            text: parent.subtitle
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font.pixelSize: Theme.body
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }

    component FieldColumn: ColumnLayout {
        Layout.fillWidth: false
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 24
        Layout.preferredWidth: Math.min(460, pages.width - 48)
        spacing: 16
    }

    component ErrorLine: Text {
        Layout.fillWidth: true
        // An alert, so that a screen reader says it when it appears.
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
        visible: root.model.hasError
        text: root.model.errorMessage
        font.pixelSize: Theme.callout
        color: Theme.red
        wrapMode: Text.Wrap
    }
}
