#pragma once

#include "Models/VaultEntry.h"
#include "Query/EntryFilter.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringView>

#include <vector>

// The entry list's rule, one for the application and the command line: a filter, then a search of
// title, user name and web address as a locale-aware, case-insensitive substring. Notes, passwords
// and TOTP secrets are never searched. The three searchable fields are folded once per entry when the entries change,
// so a keystroke costs one fold of the search text and plain substring scans.
class EntryQuery
{
public:
    explicit EntryQuery(const QLocale &locale = QLocale());

    // The vault's entries in display order; the search keeps that order.
    void setEntries(const QList<VaultEntry> &entries);
    const QList<VaultEntry> &entries() const { return m_entries; }

    // The entries the filter keeps whose title, user name or web address contains searchText, in
    // order; all the filter keeps when searchText is empty. The text is used as typed: a single
    // space is a search for a space.
    QList<VaultEntry> filtered(EntryFilter filter, const QString &searchText) const;

    // The comparison form of a text: canonically composed, lower-cased by the locale's rules and
    // case-folded, so that "É", "é" and "e\u0301" meet, and so do "Σ", "σ" and "ς".
    QString fold(QStringView text) const;

private:
    struct Keys
    {
        QString title;
        QString username;
        QString url;
    };

    QLocale m_locale;
    QList<VaultEntry> m_entries;
    std::vector<Keys> m_keys; // one per entry, same order
};
