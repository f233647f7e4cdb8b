#pragma once

#include "Clock.h"
#include "Query/EntryQuery.h"
#include "VaultManager.h"
#include "Views/Seams/MenuCommands.h"
#include "Views/Seams/SeamPointer.h"
#include "Views/Seams/SecretClipboard.h"
#include "Views/Seams/SyncRequests.h"
#include "Views/Settings/SettingsModel.h"
#include "Views/Vault/EntryDetailModel.h"
#include "Views/Vault/EntryEditModel.h"
#include "Views/Vault/EntryFilterMenu.h"
#include "Views/Vault/EntryRowModel.h"
#include "Views/Vault/ScreenScheduler.h"
#include "Views/Vault/VaultHomeLabels.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

// The screen of an open vault: the searchable, filterable entry list, the detail of the selected
// entry or a placeholder, the toolbar with the filter menu, the sync status button, "新建" and
// "设置", the rows' context menu, the new-entry sheet, and the reactions to the menu commands.
//
// It reaches the shell through the typed seams it is built with (Shell).
// Failures of the manager's entry changes are not reported here; the list simply shows the
// manager's entries afterwards.
class VaultHomeModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The root model makes the vault screen's model")
    Q_PROPERTY(VaultManager *vaultManager READ vaultManager CONSTANT)

    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(int filterIndex READ filterIndex WRITE setFilterIndex NOTIFY filterChanged)
    Q_PROPERTY(QString filterLabel READ filterLabel NOTIFY filterChanged)
    // One map per filter, in menu order: label and icon.
    Q_PROPERTY(QVariantList filterOptions READ filterOptions CONSTANT)
    Q_PROPERTY(EntryRowModel *rows READ rows CONSTANT)
    Q_PROPERTY(int filteredCount READ filteredCount NOTIFY listChanged)
    Q_PROPERTY(bool headerVisible READ headerVisible NOTIFY listChanged)
    Q_PROPERTY(bool showEmptyState READ showEmptyState NOTIFY listChanged)
    Q_PROPERTY(bool showNoResults READ showNoResults NOTIFY listChanged)
    Q_PROPERTY(QString noResultsTitle READ noResultsTitle NOTIFY listChanged)
    Q_PROPERTY(QString selectedEntryID READ selectedEntryID NOTIFY selectionChanged)
    // The row of the selected entry in the filtered list, or -1 when it is hidden or none is selected.
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectionChanged)
    // The detail screen of the selected entry, or null for the placeholder.
    Q_PROPERTY(EntryDetailModel *detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(bool showingAdd READ showingAdd NOTIFY showingAddChanged)
    // The new-entry sheet while it is open, else null.
    Q_PROPERTY(EntryEditModel *addSheet READ addSheet NOTIFY showingAddChanged)
    Q_PROPERTY(bool showingSettings READ showingSettings NOTIFY showingSettingsChanged)
    // The settings sheet's model while the sheet is open, else null.
    Q_PROPERTY(SettingsModel *settings READ settings NOTIFY settingsChanged)

    Q_PROPERTY(bool syncButtonVisible READ syncButtonVisible NOTIFY syncChanged)
    Q_PROPERTY(bool syncSpinning READ syncSpinning NOTIFY syncChanged)
    Q_PROPERTY(QString syncIcon READ syncIcon NOTIFY syncChanged)
    // The icon is drawn in orange while the last sync failed.
    Q_PROPERTY(bool syncWarning READ syncWarning NOTIFY syncChanged)
    Q_PROPERTY(QString syncHelpText READ syncHelpText NOTIFY syncChanged)

    // The fixed texts and symbol names, read as labels.<name>.
    Q_PROPERTY(VaultHomeLabels labels READ labels CONSTANT)

public:
    static constexpr double clipboardSeconds = 60;

    // The shell as the screen reaches it; everything in it must outlive the screen.
    struct Shell
    {
        VaultManager &manager;
        SyncRequests &sync;
        MenuCommands &commands;
        SecretClipboard *clipboard = nullptr; // absent: copies go nowhere
        // Makes the settings sheet's model, owned by parent; empty: the screen has no settings sheet.
        std::function<SettingsModel *(QObject *parent)> makeSettings;
    };

    explicit VaultHomeModel(Shell shell, const Clock &clock = Clock::system(),
                            ScreenScheduler &scheduler = ScreenScheduler::system(), QObject *parent = nullptr);
    ~VaultHomeModel() override;

    VaultManager *vaultManager() const { return &m_manager; }
    SecretClipboard *clipboard() const { return m_clipboard.get(); }

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    EntryFilter filter() const { return m_filter; }
    void setFilter(EntryFilter filter);
    int filterIndex() const;
    void setFilterIndex(int index);
    QString filterLabel() const { return EntryFilterMenu::label(m_filter); }
    QVariantList filterOptions() const;

    EntryRowModel *rows() const { return m_rows; }
    // The manager's entries after the filter and the search, in the manager's order.
    const QList<VaultEntry> &filteredEntries() const { return m_rows->entries(); }
    int filteredCount() const { return int(filteredEntries().size()); }
    // Only while the vault holds an entry, whatever the filter.
    bool headerVisible() const { return !allEntries().isEmpty(); }
    bool showEmptyState() const { return allEntries().isEmpty(); }
    // A search that finds nothing; an empty filter result without a search shows just the header.
    bool showNoResults() const;
    QString noResultsTitle() const;

    std::optional<QUuid> selectedID() const { return m_selectedID; }
    QString selectedEntryID() const;
    int selectedRow() const;
    EntryDetailModel *detail() const { return m_detail; }
    bool showingAdd() const { return m_addSheet != nullptr; }
    EntryEditModel *addSheet() const { return m_addSheet; }
    bool showingSettings() const { return m_showingSettings; }
    SettingsModel *settings() const { return m_settings; }

    bool syncButtonVisible() const;
    bool syncSpinning() const;
    QString syncIcon() const;
    bool syncWarning() const { return syncStatusLine().has_value(); }
    QString syncHelpText() const;

    VaultHomeLabels labels() const { return {}; }

    // Selects the entry with that identifier (canonical text); empty text clears the selection.
    Q_INVOKABLE void select(const QString &entryID);
    // Up (-1) and Down (+1) in the list: selects the row that many steps away from the selected one,
    // stopping at the ends; with no selected row on show, Down starts at the first row and Up at
    // the last. Does nothing while the list is empty.
    Q_INVOKABLE void moveSelection(int step);
    // Return in the list or the search field: opens the selected row, or the first one when no
    // selected row is on show (the top search result).
    Q_INVOKABLE void openSelection();
    // Opens the new-entry sheet.
    Q_INVOKABLE void newEntry();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void closeSettings();
    // Asks the application state for a sync now.
    Q_INVOKABLE void sync();
    Q_INVOKABLE void lock();

    // The row context menu, by entry identifier.
    Q_INVOKABLE void copyUsername(const QString &entryID);
    Q_INVOKABLE void copyPassword(const QString &entryID);
    Q_INVOKABLE void toggleFavorite(const QString &entryID);
    // Deletes at once, without a confirmation.
    Q_INVOKABLE void deleteEntry(const QString &entryID);

signals:
    void searchTextChanged();
    void filterChanged();
    void listChanged();
    void selectionChanged();
    void detailChanged();
    void showingAddChanged();
    void showingSettingsChanged();
    void settingsChanged();
    void syncChanged();

private:
    // The menu commands.
    void handleNewEntryCommand();
    void handleLockCommand();
    void handleSyncCommand();
    void handleSyncStateChanged();
    const QList<VaultEntry> &allEntries() const;
    const VaultEntry *findEntry(const QUuid &id) const;
    const VaultEntry *findEntry(const QString &entryID) const;
    std::optional<QString> syncStatusLine() const;
    void reloadEntries();
    void refilter();
    void refreshDetail();
    void setSelectedID(std::optional<QUuid> id);
    void closeAddSheet();
    void addSavedEntry(const VaultEntry &entry);
    void updateFromDetail(const VaultEntry &entry);
    void deleteFromDetail();
    void scheduleSyncAfterEdit();
    void copyField(const QString &entryID, QString VaultEntry::*field);

    const Clock &m_clock;
    ScreenScheduler &m_scheduler;
    VaultManager &m_manager;
    SyncRequests &m_sync;
    SeamPointer<SecretClipboard> m_clipboard;
    std::function<SettingsModel *(QObject *parent)> m_makeSettings;

    EntryQuery m_search;
    EntryRowModel *m_rows = nullptr;
    QString m_searchText;
    EntryFilter m_filter = EntryFilter::all;
    std::optional<QUuid> m_selectedID;
    QPointer<EntryDetailModel> m_detail;
    QPointer<EntryEditModel> m_addSheet;
    QPointer<SettingsModel> m_settings;
    bool m_showingSettings = false;
};
