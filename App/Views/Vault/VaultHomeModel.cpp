/*
 * Joins the vault manager's entries, the search and filter, the selection and the open sheets into
 * the state that a view binds to. Edits go to the manager, and its entriesChanged signal leads
 * back through reloadEntries, which refills the search, the visible rows and the detail. The
 * selection is stored as an identifier rather than a row number, so it survives filtering and
 * reordering. Child models for the detail and the sheets are made on demand and deleted later,
 * since their own signals or buttons may have started the call that closes them.
 */
#include "Views/Vault/VaultHomeModel.h"

#include "Models/UuidText.h"
#include "Views/Components/ChineseDates.h"

#include <QVariantMap>

#include <algorithm>
#include <utility>

// The clock, the scheduler, the manager and the sync seam are kept by reference and must outlive
// this object.
VaultHomeModel::VaultHomeModel(Shell shell, const Clock &clock, ScreenScheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_scheduler(scheduler)
    , m_manager(shell.manager)
    , m_sync(shell.sync)
    , m_clipboard(shell.clipboard)
    , m_makeSettings(std::move(shell.makeSettings))
    , m_rows(new EntryRowModel(this))
{
    connect(&m_manager, &VaultManager::entriesChanged, this, &VaultHomeModel::reloadEntries);
    // The sync texts and icons draw on both the manager and the sync seam, so changes from either
    // side end in the one signal syncChanged.
    connect(&m_manager, &VaultManager::syncInProgressChanged, this, &VaultHomeModel::syncChanged);
    connect(&m_manager, &VaultManager::lastSyncAtChanged, this, &VaultHomeModel::syncChanged);
    m_sync.watchSyncState(this, [this] { handleSyncStateChanged(); });
    shell.commands.route(this,
                         {
                             .newEntry = [this] { handleNewEntryCommand(); },
                             .lock = [this] { handleLockCommand(); },
                             .sync = [this] { handleSyncCommand(); },
                         });
    // The connections report later changes only, so entries the manager already holds are loaded
    // here.
    reloadEntries();
}

VaultHomeModel::~VaultHomeModel() = default;

void VaultHomeModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit searchTextChanged();
    // Needed even when the rows stay the same: going from "ab" to "abc" with no match for either
    // still changes noResultsTitle, which is announced by listChanged.
    refilter();
}

void VaultHomeModel::setFilter(EntryFilter filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    emit filterChanged();
    refilter();
}

int VaultHomeModel::filterIndex() const
{
    return int(EntryFilters::allCases().indexOf(m_filter));
}

void VaultHomeModel::setFilterIndex(int index)
{
    const auto &cases = EntryFilters::allCases();
    // An index outside the list, such as -1 for no choice, leaves the filter as it is.
    if (index >= 0 && index < cases.size())
        setFilter(cases[index]);
}

QVariantList VaultHomeModel::filterOptions() const
{
    QVariantList options;
    for (const EntryFilter filter : EntryFilters::allCases())
        options.append(QVariantMap {{QStringLiteral("label"), EntryFilterMenu::label(filter)},
                                    {QStringLiteral("icon"), EntryFilterMenu::icon(filter)}});
    return options;
}

bool VaultHomeModel::showNoResults() const
{
    return !allEntries().isEmpty() && filteredEntries().isEmpty() && !m_searchText.isEmpty();
}

QString VaultHomeModel::noResultsTitle() const
{
    return showNoResults() ? QStringLiteral("没有“%1”的结果").arg(m_searchText) : QString();
}

QString VaultHomeModel::selectedEntryID() const
{
    return m_selectedID ? UuidText::canonical(*m_selectedID) : QString();
}

int VaultHomeModel::selectedRow() const
{
    return m_selectedID ? m_rows->rowOf(*m_selectedID) : -1;
}

bool VaultHomeModel::syncButtonVisible() const
{
    return m_sync.syncConfigured();
}

bool VaultHomeModel::syncSpinning() const
{
    return m_manager.syncInProgress();
}

QString VaultHomeModel::syncIcon() const
{
    return syncWarning() ? QStringLiteral("exclamationmark.arrow.triangle.2.circlepath")
                         : QStringLiteral("arrow.triangle.2.circlepath");
}

QString VaultHomeModel::syncHelpText() const
{
    // A status line wins over the time of the last sync, so an earlier success does not hide a
    // present problem.
    if (const auto line = syncStatusLine())
        return QStringLiteral("同步异常：") + *line;
    const auto last = m_manager.lastSyncAt();
    if (!last)
        return QStringLiteral("立即同步");
    // Only the time of day is shown, after conversion to the user's time zone; the date is
    // dropped.
    return QStringLiteral("上次同步：") + ChineseDates::shortTime(last->toDateTime().toLocalTime().time());
}

std::optional<QString> VaultHomeModel::syncStatusLine() const
{
    // The application state publishes an absent line as empty text.
    const QString line = m_sync.syncStatusLineText();
    if (line.isEmpty())
        return std::nullopt;
    return line;
}

void VaultHomeModel::select(const QString &entryID)
{
    if (entryID.isEmpty()) {
        setSelectedID(std::nullopt);
        return;
    }
    // Text that is not an identifier keeps the current selection. A valid identifier without an
    // entry is still stored, but then there is no detail to show.
    if (const auto id = UuidText::parse(entryID))
        setSelectedID(*id);
}

void VaultHomeModel::moveSelection(int step)
{
    const QList<VaultEntry> &rows = filteredEntries();
    if (rows.isEmpty() || step == 0)
        return;
    const int current = selectedRow();
    const int last = int(rows.size()) - 1;
    // With five rows, row 3 and step 4 give 7, which is clamped to 4. With no visible selection
    // the size of the step does not matter: -2 selects row 4, just as -1 does.
    const int target = current < 0 ? (step > 0 ? 0 : last) : std::clamp(current + step, 0, last);
    setSelectedID(rows.at(target).id);
}

void VaultHomeModel::openSelection()
{
    const QList<VaultEntry> &rows = filteredEntries();
    if (!rows.isEmpty() && selectedRow() < 0)
        setSelectedID(rows.constFirst().id);
}

void VaultHomeModel::newEntry()
{
    // A second request while the sheet is open keeps the sheet and what was typed into it.
    if (m_addSheet)
        return;
    m_addSheet = new EntryEditModel(m_clock, this);
    m_addSheet->setClipboard(m_clipboard.get());
    // Saving only adds and selects the entry; the sheet stays until it sends closed.
    connect(m_addSheet, &EntryEditModel::saved, this, &VaultHomeModel::addSavedEntry);
    connect(m_addSheet, &EntryEditModel::closed, this, &VaultHomeModel::closeAddSheet);
    emit showingAddChanged();
}

void VaultHomeModel::openSettings()
{
    if (m_showingSettings)
        return;
    // A fresh model each time, so the sheet opens on its first page with nothing typed.
    if (m_makeSettings) {
        // Set before showingSettings changes, so a view that opens on that signal already finds
        // the model.
        m_settings = m_makeSettings(this);
        emit settingsChanged();
    }
    m_showingSettings = true;
    emit showingSettingsChanged();
}

void VaultHomeModel::closeSettings()
{
    if (!m_showingSettings)
        return;
    m_showingSettings = false;
    emit showingSettingsChanged();
    // The sheet's view is gone by now; the call may come from one of its buttons, so the model is
    // deleted later.
    if (SettingsModel *closing = std::exchange(m_settings, nullptr)) {
        // The exchange has already cleared m_settings, so whoever reads the property on this
        // signal gets null while the old model still exists.
        emit settingsChanged();
        closing->deleteLater();
    }
}

void VaultHomeModel::sync()
{
    m_sync.syncNow();
}

void VaultHomeModel::lock()
{
    m_manager.lock();
}

void VaultHomeModel::copyUsername(const QString &entryID)
{
    copyField(entryID, &VaultEntry::username);
}

void VaultHomeModel::copyPassword(const QString &entryID)
{
    copyField(entryID, &VaultEntry::password);
}

// The member pointer picks the text to copy, so both copy actions share one lookup. An unknown
// identifier or an absent clipboard copies nothing.
void VaultHomeModel::copyField(const QString &entryID, QString VaultEntry::*field)
{
    const VaultEntry *entry = findEntry(entryID);
    if (entry && m_clipboard)
        m_clipboard->copy(entry->*field, clipboardSeconds);
}

void VaultHomeModel::toggleFavorite(const QString &entryID)
{
    const VaultEntry *entry = findEntry(entryID);
    if (!entry)
        return;
    // Changed on a copy, because the manager's list is read-only here and is updated through
    // updateEntry.
    VaultEntry changed = *entry;
    changed.isFavorite = !changed.isFavorite;
    (void)m_manager.updateEntry(changed);
    scheduleSyncAfterEdit();
}

void VaultHomeModel::deleteEntry(const QString &entryID)
{
    const VaultEntry *entry = findEntry(entryID);
    if (!entry)
        return;
    (void)m_manager.deleteEntry(entry->id);
    scheduleSyncAfterEdit();
}

void VaultHomeModel::handleNewEntryCommand()
{
    newEntry();
}

void VaultHomeModel::handleLockCommand()
{
    lock();
}

void VaultHomeModel::handleSyncCommand()
{
    sync();
}

void VaultHomeModel::handleSyncStateChanged()
{
    emit syncChanged();
}

const QList<VaultEntry> &VaultHomeModel::allEntries() const
{
    return m_manager.entries();
}

// The result points into the manager's own list, so it must not be kept across a change of the
// entries.
const VaultEntry *VaultHomeModel::findEntry(const QUuid &id) const
{
    for (const VaultEntry &entry : allEntries()) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

const VaultEntry *VaultHomeModel::findEntry(const QString &entryID) const
{
    const auto id = UuidText::parse(entryID);
    return id ? findEntry(*id) : nullptr;
}

void VaultHomeModel::reloadEntries()
{
    // The search needs the new entries before refilter queries it, or the rows would show the old
    // ones.
    m_search.setEntries(allEntries());
    refilter();
    refreshDetail();
}

void VaultHomeModel::refilter()
{
    m_rows->setEntries(m_search.filtered(m_filter, m_searchText));
    emit listChanged();
    // The selected identifier is the same, but its row may not be: an entry at row 5 can move to
    // row 0, or to -1 when hidden.
    emit selectionChanged();
}

void VaultHomeModel::refreshDetail()
{
    // Looked up in the full list, so an entry hidden by the filter or the search stays on show.
    const VaultEntry *entry = m_selectedID ? findEntry(*m_selectedID) : nullptr;
    // The same entry with new content is updated in place, so the detail screen keeps its state.
    // The pointer does not change, so detailChanged is not sent.
    if (entry && m_detail && m_detail->entry().id == entry->id) {
        m_detail->setEntry(*entry);
        return;
    }
    if (!entry && !m_detail)
        return;
    if (m_detail) {
        // It may be the sender of the signal that led here.
        m_detail->deleteLater();
        // Cleared by hand, because QPointer becomes null only when the object is really destroyed,
        // which deleteLater puts off to the event loop.
        m_detail = nullptr;
    }
    if (entry) {
        // Another entry starts a fresh detail screen with its own state.
        m_detail = new EntryDetailModel(*entry, m_clock, m_scheduler, this);
        m_detail->setClipboard(m_clipboard.get());
        connect(m_detail, &EntryDetailModel::updateRequested, this, &VaultHomeModel::updateFromDetail);
        connect(m_detail, &EntryDetailModel::deleteRequested, this, &VaultHomeModel::deleteFromDetail);
    }
    emit detailChanged();
}

void VaultHomeModel::setSelectedID(std::optional<QUuid> id)
{
    // Selecting the current entry again does nothing, so its detail screen is not rebuilt.
    if (id == m_selectedID)
        return;
    m_selectedID = id;
    emit selectionChanged();
    refreshDetail();
}

void VaultHomeModel::closeAddSheet()
{
    if (!m_addSheet)
        return;
    // The sheet is the sender of the closed signal that leads here, so it must live until its
    // signal has returned.
    m_addSheet->deleteLater();
    m_addSheet = nullptr;
    emit showingAddChanged();
}

// The entry is added before it is selected because refreshDetail looks it up in the manager's
// list; the other way round it would find nothing and show no detail.
void VaultHomeModel::addSavedEntry(const VaultEntry &entry)
{
    (void)m_manager.addEntry(entry);
    scheduleSyncAfterEdit();
    // Selected even when the filter or the search hides it from the list.
    setSelectedID(entry.id);
}

void VaultHomeModel::updateFromDetail(const VaultEntry &entry)
{
    (void)m_manager.updateEntry(entry);
    scheduleSyncAfterEdit();
}

// The identifier to delete comes from the selection, so the selection is cleared last. With
// nothing selected no entry is deleted.
void VaultHomeModel::deleteFromDetail()
{
    if (m_selectedID)
        (void)m_manager.deleteEntry(*m_selectedID);
    scheduleSyncAfterEdit();
    setSelectedID(std::nullopt);
}

// Every entry change made in this class ends up here, whatever result the manager returned.
void VaultHomeModel::scheduleSyncAfterEdit()
{
    m_sync.scheduleSyncAfterEdit();
}
