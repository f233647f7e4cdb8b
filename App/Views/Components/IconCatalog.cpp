#include "Views/Components/IconCatalog.h"

#include <QFile>
#include <QFontDatabase>
#include <QMutex>
#include <QSet>

#include <array>

namespace {

struct Symbol
{
    QStringView name;
    char16_t codePoint;
};

// Symbol name → Material Icons code point (the font's own name in the comment). Several names may
// share a glyph where the font has no closer one.
constexpr std::array symbols {
    Symbol {u"key.fill", 0xe0da}, // vpn_key
    Symbol {u"key", 0xe73c}, // key
    Symbol {u"key.rotation", 0xeade}, // lock_reset
    Symbol {u"lock.fill", 0xe897}, // lock
    Symbol {u"lock.open", 0xe898}, // lock_open
    Symbol {u"lock.shield.fill", 0xe32a}, // security
    Symbol {u"shield", 0xe9e0}, // shield
    Symbol {u"theatermasks.fill", 0xea66}, // theater_comedy
    Symbol {u"timer", 0xe425}, // timer
    Symbol {u"star.fill", 0xe838}, // star
    Symbol {u"star", 0xe83a}, // star_border
    Symbol {u"doc.on.doc", 0xe14d}, // content_copy
    Symbol {u"eye", 0xe8f4}, // visibility
    Symbol {u"eye.slash", 0xe8f5}, // visibility_off
    Symbol {u"plus", 0xe145}, // add
    Symbol {u"gearshape", 0xe8b8}, // settings
    Symbol {u"magnifyingglass", 0xe8b6}, // search
    Symbol {u"arrow.triangle.2.circlepath", 0xe627}, // sync
    Symbol {u"arrow.triangle.2.circlepath.circle.fill", 0xe2e7}, // change_circle
    Symbol {u"exclamationmark.arrow.triangle.2.circlepath", 0xe629}, // sync_problem
    Symbol {u"exclamationmark.triangle.fill", 0xe002}, // warning
    Symbol {u"arrow.clockwise", 0xe5d5}, // refresh
    Symbol {u"arrow.up.forward.square", 0xe89e}, // open_in_new
    Symbol {u"checkmark", 0xe5ca}, // check
    Symbol {u"checkmark.circle.fill", 0xe86c}, // check_circle
    Symbol {u"xmark", 0xe5cd}, // close
    Symbol {u"xmark.circle.fill", 0xe5c9}, // cancel
    Symbol {u"trash", 0xe872}, // delete
    Symbol {u"pencil", 0xe3c9}, // edit
    Symbol {u"globe", 0xe894}, // language
    Symbol {u"network", 0xeb2f}, // lan
    Symbol {u"person", 0xe7ff}, // person_outline
    Symbol {u"person.fill", 0xe7fd}, // person
    Symbol {u"note.text", 0xe26c}, // notes
    Symbol {u"faceid", 0xe87c}, // face
    Symbol {u"touchid", 0xe90d}, // fingerprint
    Symbol {u"line.3.horizontal.decrease", 0xe152}, // filter_list
    Symbol {u"line.3.horizontal.decrease.circle", 0xef4f}, // filter_alt
    Symbol {u"chevron.right", 0xe5cc}, // chevron_right
    Symbol {u"wand.and.stars", 0xe663}, // auto_fix_high
    Symbol {u"square.and.arrow.down", 0xe2c4}, // file_download
    Symbol {u"square.and.arrow.up", 0xe2c6}, // file_upload
    Symbol {u"dice.fill", 0xeb40}, // casino
    Symbol {u"server.rack", 0xe875}, // dns
    Symbol {u"icloud", 0xe2bd}, // cloud
    Symbol {u"bolt.horizontal.circle.fill", 0xe932}, // offline_bolt
    Symbol {u"tray.full", 0xe156}, // inbox
};

// The Debian package fonts-material-design-icons-iconfont installs the font here.
constexpr QStringView defaultFontFile
    = u"/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";
constexpr QStringView defaultFamily = u"Material Icons";

QString loadFontFamily()
{
    for (const QString &path : IconCatalog::fontFileCandidates()) {
        if (!QFile::exists(path))
            continue;
        const int id = QFontDatabase::addApplicationFont(path);
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList {};
        if (!families.isEmpty())
            return families.first();
    }
    // Not found as a file: fontconfig may still know the family.
    return defaultFamily.toString();
}

void warnUnknownOnce([[maybe_unused]] const QString &name)
{
#ifndef NDEBUG
    static QMutex guard;
    static QSet<QString> warned;
    const QMutexLocker locker(&guard);
    if (!warned.contains(name)) {
        warned.insert(name);
        qWarning("Icon: no glyph for the symbol name \"%s\"; showing the placeholder", qUtf8Printable(name));
    }
#endif
}

} // namespace

IconCatalog::IconCatalog(QObject *parent)
    : QObject(parent)
{
}

QString IconCatalog::fontFamily() const
{
    static const QString family = loadFontFamily();
    return family;
}

bool IconCatalog::contains(const QString &name) const
{
    return codePoint(name).has_value();
}

QString IconCatalog::glyph(const QString &name) const
{
    const auto point = codePoint(name);
    if (!point) {
        warnUnknownOnce(name);
        return {};
    }
    return QString(QChar(*point));
}

std::optional<char16_t> IconCatalog::codePoint(QStringView name)
{
    for (const Symbol &symbol : symbols) {
        if (symbol.name == name)
            return symbol.codePoint;
    }
    return std::nullopt;
}

QStringList IconCatalog::names()
{
    QStringList result;
    result.reserve(qsizetype(symbols.size()));
    for (const Symbol &symbol : symbols)
        result.append(symbol.name.toString());
    return result;
}

QStringList IconCatalog::fontFileCandidates()
{
    return {defaultFontFile.toString()};
}
