import QtQuick
import QtQml.Models
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vellumor

// The screen of an open vault: the toolbar (filter menu; sync status, "新建", "设置"), the list
// column with search, header, rows and their context menu, the empty and no-results states, the
// detail column or its placeholder, and the new-entry and settings sheets.
Item {
    id: root

    required property VaultHomeModel model
    // The settings screen, shown in a sheet while the model asks for it; given by the host.
    property Component settingsSheet: null

    objectName: "vaultHomeView"
    // Behind an open sheet the screen stays painted but leaves the accessibility tree.
    Accessible.role: Accessible.Pane
    AccessibleScope.hidden: root.model.showingAdd || root.model.showingSettings
                            || (root.model.detail !== null
                                && (root.model.detail.showingEdit || root.model.detail.showingDeleteConfirm))

    // After unlocking, typing searches at once.
    Component.onCompleted: searchField.forceActiveFocus()

    BackgroundGradient { anchors.fill: parent }

    RowLayout {
        id: toolbar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        spacing: 8

        GlassButton {
            id: filterButton
            objectName: "filterMenuButton"
            large: false
            iconName: root.model.labels.filterMenuIcon
            text: root.model.filterLabel
            Accessible.name: root.model.labels.filterMenuTitle + "：" + text
            onClicked: filterMenu.popup(filterButton, 0, filterButton.height + 4)

            Menu {
                id: filterMenu
                objectName: "filterMenu"

                MenuItem {
                    enabled: false
                    text: root.model.labels.filterMenuTitle
                    font.pixelSize: Theme.caption
                    // The menu's caption, not a choice.
                    Accessible.role: Accessible.StaticText
                }

                Instantiator {
                    model: root.model.filterOptions
                    delegate: ContextMenuItem {
                        required property var modelData
                        required property int index
                        objectName: "filterOption" + index
                        text: modelData.label
                        iconName: modelData.icon
                        checkable: true
                        checked: index === root.model.filterIndex
                        onTriggered: root.model.filterIndex = index
                    }
                    onObjectAdded: (index, object) => filterMenu.insertItem(index + 1, object)
                    onObjectRemoved: (index, object) => filterMenu.removeItem(object)
                }
            }
        }

        Item { Layout.fillWidth: true }

        Button {
            // A screen reader's "press" clicks it, as the keyboard does.
            Accessible.onPressAction: clicked()
            id: syncButton
            objectName: "syncButton"
            visible: root.model.syncButtonVisible
            implicitWidth: 32
            implicitHeight: 32
            padding: 0
            hoverEnabled: true
            text: root.model.syncHelpText
            Accessible.name: text
            onClicked: root.model.sync()

            ToolTip.visible: hovered
            ToolTip.text: root.model.syncHelpText
            ToolTip.delay: 500

            contentItem: Item {
                Spinner {
                    anchors.centerIn: parent
                    visible: root.model.syncSpinning
                    size: 16
                }
                Icon {
                    anchors.centerIn: parent
                    visible: !root.model.syncSpinning
                    name: root.model.syncIcon
                    size: Theme.body + 4
                    color: root.model.syncWarning ? Theme.orange : Theme.primary
                }
            }

            background: Rectangle {
                radius: 8
                color: syncButton.hovered ? Theme.withAlpha(Theme.primary, 0.06) : "transparent"
            }
        }

        ProminentButton {
            objectName: "newButton"
            large: false
            iconName: root.model.labels.newIcon
            text: root.model.labels.newLabel
            onClicked: root.model.newEntry()
        }

        GlassButton {
            objectName: "settingsButton"
            large: false
            iconName: root.model.labels.settingsIcon
            text: root.model.labels.settingsLabel
            onClicked: root.model.openSettings()
        }
    }

    SplitView {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: toolbar.bottom
        anchors.bottom: parent.bottom
        anchors.topMargin: 8
        orientation: Qt.Horizontal

        handle: Rectangle {
            implicitWidth: 1
            color: Theme.withAlpha(Theme.primary, 0.12)
        }

        Item {
            id: listColumn
            objectName: "listColumn"
            SplitView.minimumWidth: 260
            SplitView.preferredWidth: 300
            SplitView.maximumWidth: 380

            ColumnLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                anchors.topMargin: 6
                spacing: 8

                Text {
                    text: root.model.labels.listTitle
                    font.pixelSize: Theme.largeTitle
                    font.bold: true
                    color: Theme.primary
                }

                GlassTextField {
                    id: searchField
                    objectName: "searchField"
                    Accessible.searchEdit: true
                    Layout.fillWidth: true
                    padding: 8
                    leftPadding: 30
                    font.pixelSize: Theme.body
                    placeholderText: root.model.labels.searchPrompt
                    text: root.model.searchText
                    onTextEdited: root.model.searchText = text
                    // From the search, the arrows walk the results and Return opens the top one.
                    Keys.onDownPressed: { root.model.moveSelection(1); entryList.forceActiveFocus() }
                    Keys.onUpPressed: { root.model.moveSelection(-1); entryList.forceActiveFocus() }
                    Keys.onReturnPressed: root.model.openSelection()
                    Keys.onEnterPressed: root.model.openSelection()

                    Icon {
                        anchors.left: parent.left
                        anchors.leftMargin: 9
                        anchors.verticalCenter: parent.verticalCenter
                        name: "magnifyingglass"
                        size: Theme.body
                        color: Theme.secondary
                    }
                }

                RowLayout {
                    objectName: "listHeader"
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    Layout.rightMargin: 4
                    visible: root.model.headerVisible
                    Accessible.role: Accessible.StaticText
                    Accessible.name: root.model.filterLabel + " " + root.model.filteredCount

                    Text {
                        objectName: "listHeaderLabel"
                        text: root.model.filterLabel
                        font.pixelSize: Theme.caption
                        font.weight: Font.Medium
                        color: Theme.secondary
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "listHeaderCount"
                        text: root.model.filteredCount
                        font.pixelSize: Theme.caption
                        color: Theme.secondary
                    }
                }

                ListView {
                    id: entryList
                    objectName: "entryList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    spacing: 2
                    model: root.model.rows
                    currentIndex: root.model.selectedRow
                    boundsBehavior: Flickable.StopAtBounds
                    // Rows scrolled out of view are given to the rows scrolling in instead of being
                    // destroyed and built again: scrolling a long vault creates nothing.
                    reuseItems: true
                    activeFocusOnTab: true
                    Accessible.role: Accessible.List
                    Accessible.name: root.model.labels.listName
                    // The model moves the selection; the list's own key handling would break the binding.
                    keyNavigationEnabled: false
                    Keys.onUpPressed: root.model.moveSelection(-1)
                    Keys.onDownPressed: root.model.moveSelection(1)
                    Keys.onReturnPressed: root.model.openSelection()
                    Keys.onEnterPressed: root.model.openSelection()
                    onCurrentIndexChanged: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Contain)
                    ScrollBar.vertical: ScrollBar {
                        policy: entryList.contentHeight > entryList.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                        Accessible.name: root.model.labels.listName
                    }

                    delegate: Item {
                        id: rowItem
                        required property var model
                        required property int index

                        // A row waiting to be reused is not part of the screen: hidden from search by name
                        // and from accessibility until it shows an entry again.
                        property bool pooled: false
                        ListView.onPooled: pooled = true
                        ListView.onReused: pooled = false
                        visible: !pooled

                        objectName: "entryRow_" + model.title
                        width: ListView.view.width
                        implicitHeight: row.implicitHeight
                        // The current row holds the list's focus, so the focus a screen reader
                        // follows is on the row itself.
                        focus: ListView.isCurrentItem
                        Accessible.role: Accessible.ListItem
                        Accessible.name: rowItem.model.spokenName
                        Accessible.description: rowItem.model.spokenDetail
                        Accessible.focusable: true
                        Accessible.selectable: true
                        Accessible.selected: row.selected

                        EntryRowView {
                            id: row
                            anchors.left: parent.left
                            anchors.right: parent.right
                            title: rowItem.model.title
                            username: rowItem.model.username
                            avatarColor: rowItem.model.avatarColor
                            avatarInitial: rowItem.model.avatarInitial
                            hasTotp: rowItem.model.hasTotp
                            favoriteIcon: rowItem.model.favoriteIcon
                            selected: rowItem.model.id === root.model.selectedEntryID
                        }

                        MouseArea {
                            anchors.fill: parent
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            onClicked: (mouse) => {
                                if (mouse.button === Qt.RightButton) {
                                    rowMenu.openFor(rowItem.model.id, rowItem.model.favoriteAction)
                                } else {
                                    root.model.select(rowItem.model.id)
                                    entryList.forceActiveFocus()
                                }
                            }
                        }
                    }

                    // Over the list: the empty vault, or a search without results.
                    ColumnLayout {
                        objectName: "emptyState"
                        anchors.centerIn: parent
                        width: parent.width - 24
                        visible: root.model.showEmptyState
                        spacing: 10

                        Icon {
                            Layout.alignment: Qt.AlignHCenter
                            name: root.model.labels.emptyIcon
                            size: 48
                            color: Theme.secondary
                        }
                        Text {
                            Layout.alignment: Qt.AlignHCenter
                            text: root.model.labels.emptyTitle
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            font.pixelSize: Theme.title2
                            font.bold: true
                            color: Theme.primary
                        }
                        Text {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: root.model.labels.emptyDescription
                            font.pixelSize: Theme.callout
                            color: Theme.secondary
                        }
                        ProminentButton {
                            objectName: "emptyNewButton"
                            Layout.alignment: Qt.AlignHCenter
                            Layout.topMargin: 6
                            large: false
                            text: root.model.labels.emptyButton
                            onClicked: root.model.newEntry()
                        }
                    }

                    ColumnLayout {
                        objectName: "noResults"
                        anchors.centerIn: parent
                        width: parent.width - 24
                        visible: root.model.showNoResults
                        spacing: 8

                        Icon {
                            Layout.alignment: Qt.AlignHCenter
                            name: root.model.labels.noResultsIcon
                            size: 40
                            color: Theme.secondary
                        }
                        Text {
                            objectName: "noResultsTitle"
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: root.model.noResultsTitle
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            font.pixelSize: Theme.title3
                            font.bold: true
                            color: Theme.primary
                        }
                        Text {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: root.model.labels.noResultsDescription
                            font.pixelSize: Theme.callout
                            color: Theme.secondary
                        }
                    }
                }
            }
        }

        Item {
            id: detailColumn
            objectName: "detailColumn"
            SplitView.fillWidth: true

            // A new detail screen for every entry shown, so each starts from its own state.
            Repeater {
                model: root.model.detail ? [root.model.detail] : []

                delegate: Item {
                    id: detailHolder
                    required property var modelData
                    width: detailColumn.width
                    height: detailColumn.height

                    EntryDetailView {
                        anchors.fill: parent
                        model: detailHolder.modelData
                    }
                }
            }

            ColumnLayout {
                objectName: "detailPlaceholder"
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 360)
                visible: !root.model.detail
                spacing: 10

                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    name: root.model.labels.placeholderIcon
                    size: 48
                    color: Theme.secondary
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: root.model.labels.placeholderTitle
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    font.pixelSize: Theme.title2
                    font.bold: true
                    color: Theme.primary
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: root.model.labels.placeholderDescription
                    font.pixelSize: Theme.callout
                    color: Theme.secondary
                }
            }
        }
    }

    // One context menu for every row: a menu inside each row's delegate would be built again for
    // every row that scrolls into view.
    Menu {
        id: rowMenu
        objectName: "rowContextMenu"

        property string entryID
        property string favoriteAction

        function openFor(entryID, favoriteAction) {
            rowMenu.entryID = entryID
            rowMenu.favoriteAction = favoriteAction
            rowMenu.popup()
        }

        ContextMenuItem {
            objectName: "copyUsernameItem"
            text: root.model.labels.copyUsernameLabel
            iconName: root.model.labels.copyUsernameIcon
            onTriggered: root.model.copyUsername(rowMenu.entryID)
        }
        ContextMenuItem {
            objectName: "copyPasswordItem"
            text: root.model.labels.copyPasswordLabel
            iconName: root.model.labels.copyPasswordIcon
            onTriggered: root.model.copyPassword(rowMenu.entryID)
        }
        MenuSeparator {}
        ContextMenuItem {
            objectName: "favoriteItem"
            text: rowMenu.favoriteAction
            iconName: root.model.labels.favoriteMenuIcon
            onTriggered: root.model.toggleFavorite(rowMenu.entryID)
        }
        MenuSeparator {}
        ContextMenuItem {
            objectName: "deleteItem"
            text: root.model.labels.deleteLabel
            iconName: root.model.labels.deleteIcon
            destructive: true
            onTriggered: root.model.deleteEntry(rowMenu.entryID)
        }
    }

    VaultSheet {
        objectName: "addSheet"
        title: root.model.addSheet ? root.model.addSheet.sheetTitle : ""
        open: root.model.showingAdd
        onDismissed: if (root.model.addSheet) root.model.addSheet.cancel()

        Repeater {
            model: root.model.addSheet ? [root.model.addSheet] : []

            delegate: Item {
                id: addHolder
                required property var modelData
                anchors.fill: parent

                EntryEditView {
                    anchors.fill: parent
                    model: addHolder.modelData
                }
            }
        }
    }

    VaultSheet {
        objectName: "settingsSheet"
        title: root.model.labels.settingsLabel
        open: root.model.showingSettings && root.settingsSheet !== null
        sheetWidth: 520
        sheetHeight: 620
        onDismissed: root.model.closeSettings()

        Loader {
            anchors.fill: parent
            active: root.model.showingSettings
            sourceComponent: root.settingsSheet
        }
    }
}
