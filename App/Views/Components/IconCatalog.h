#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The one table from the symbol names the screens use ("key.fill", "timer", "eye.slash", …) to glyphs
// of the Material Icons font. The Icon component draws through it; C++ code may ask it whether a
// name is known.
//
// In QML:  IconCatalog.glyph("key.fill") gives the glyph text, IconCatalog.fontFamily the family
// to draw it with. A name missing from the table gives an empty glyph (Icon then shows its
// placeholder) and, in debug builds, one warning per name.
class IconCatalog : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)

public:
    explicit IconCatalog(QObject *parent = nullptr);

    // The family of the icon font, loaded from the system's font folder on first use.
    QString fontFamily() const;

    Q_INVOKABLE bool contains(const QString &name) const;
    Q_INVOKABLE QString glyph(const QString &name) const;

    // The font's code point for a symbol name, or nullopt for a name not in the table.
    static std::optional<char16_t> codePoint(QStringView name);
    // Every name in the table, in table order.
    static QStringList names();
    // Where the font file is looked for, in order.
    static QStringList fontFileCandidates();
};
