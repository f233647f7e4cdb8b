/*
 * Resolves the text given for ENTRY in two passes, first as an id and then as a title, and returns
 * a copy of the entry found. A key that parses as an id but matches none is still tried as a
 * title.
 */
#include "EntryLookup.h"

#include "Console.h"
#include "Models/UuidText.h"

namespace EntryLookup {

std::expected<VaultEntry, ExitCode> find(const QList<VaultEntry> &entries, const QString &key)
{
    if (const auto id = UuidText::parse(key)) {
        for (const VaultEntry &entry : entries) {
            if (entry.id == *id)
                return entry;
        }
    }
    // Form C makes both spellings of é, one code point or e with a combining accent, compare
    // equal.
    const QString wanted = key.normalized(QString::NormalizationForm_C);
    QList<const VaultEntry *> named;
    for (const VaultEntry &entry : entries) {
        if (entry.title.normalized(QString::NormalizationForm_C) == wanted)
            named.append(&entry);
    }
    if (named.size() == 1)
        return *named.constFirst();
    if (named.isEmpty()) {
        Console::error(QStringLiteral("找不到条目：%1").arg(key));
        return std::unexpected(ExitCode::entryNotFound);
    }
    Console::error(QStringLiteral("有 %1 个条目的标题是「%2」，请改用 ID 指定：").arg(named.size()).arg(key));
    for (const VaultEntry *entry : named)
        Console::error(QStringLiteral("  %1  %2").arg(UuidText::canonical(entry->id), entry->username));
    return std::unexpected(ExitCode::entryNotFound);
}

} // namespace EntryLookup
