#pragma once

#include "Models/VaultEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>

// How entries are printed: plain text for people, JSON for scripts.
namespace EntryOutput {
// A password or secret as the entry detail screen masks it: one "•" per character, at most 18.
QString masked(const QString &secret);

// One line per entry: id, title, user name and web address, separated by tabs.
QString listText(const QList<VaultEntry> &entries);
// [{"id", "title", "username", "url", "isFavorite", "hasTOTP"}, …]
QByteArray listJson(const QList<VaultEntry> &entries);

// Every field on its own labelled line; the password and the TOTP secret masked unless reveal.
QString detailText(const VaultEntry &entry, bool reveal);
// The vault's own entry object; the password and the TOTP secret masked unless reveal.
QByteArray detailJson(const VaultEntry &entry, bool reveal);

// The entries as an array of the vault's own entry objects, in clear text.
QByteArray exportJson(const QList<VaultEntry> &entries);

bool hasTOTP(const VaultEntry &entry);
} // namespace EntryOutput
