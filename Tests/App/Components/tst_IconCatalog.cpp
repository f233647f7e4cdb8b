/*
 * Checks that icon names lead to real glyphs, from the catalog's table through the installed font
 * to pixels on a window. The first tests ask IconCatalog and the font directly; the last one loads
 * the Icon item in QML and counts the colours in a grabbed picture. An unknown name must stay
 * visible as a magenta placeholder, and debug builds must also warn about it. The font has to be
 * installed, so initTestCase() looks for it before anything else runs.
 */
#include "Views/Components/IconCatalog.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRawFont>
#include <QSGRendererInterface>
#include <QTest>

// Pulls the statically linked QML plugin into this executable; "import Vellumor" below depends on
// it.
Q_IMPORT_QML_PLUGIN(VellumorPlugin)

class tst_IconCatalog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void theFontIsLoaded();
    void everyNameHasAGlyphInTheFont();
    void namesTheScreensUseAreKnown_data();
    void namesTheScreensUseAreKnown();
    void anUnknownNameHasNoGlyph();
    void iconDrawsTheGlyphOrAVisiblePlaceholder_data();
    void iconDrawsTheGlyphOrAVisiblePlaceholder();
};

void tst_IconCatalog::initTestCase()
{
    // Only the first candidate counts here, even if a later one exists. A failure in
    // initTestCase() keeps Qt Test from running the other tests, so a missing font gives one clear
    // message instead of many odd ones.
    QVERIFY2(QFile::exists(IconCatalog::fontFileCandidates().constFirst()),
             "the Material Icons font (fonts-material-design-icons-iconfont) is not installed");
}

void tst_IconCatalog::theFontIsLoaded()
{
    const IconCatalog catalog;
    const QFont font(catalog.fontFamily());
    // QFontInfo tells which family was really matched. If the font were not loaded, Qt would
    // quietly substitute another one and the two names would differ.
    QCOMPARE(QFontInfo(font).family(), catalog.fontFamily());
}

void tst_IconCatalog::everyNameHasAGlyphInTheFont()
{
    const IconCatalog catalog;
    QFont font(catalog.fontFamily());
    font.setPixelSize(24);
    // A raw font stands for one physical font. It answers without the fallback fonts that ordinary
    // text drawing would turn to, so a glyph missing here can't be hidden by another font.
    const QRawFont raw = QRawFont::fromFont(font);
    QVERIFY(raw.isValid());
    for (const QString &name : IconCatalog::names()) {
        const auto point = IconCatalog::codePoint(name);
        // QVERIFY2 returns from the test on failure, so the dereference on the next line is
        // reached only with a code point present. QChar holds a single UTF-16 unit, which is
        // enough as long as the catalog's code points stay within 16 bits.
        QVERIFY2(point, qPrintable(name));
        QVERIFY2(raw.supportsCharacter(QChar(*point)), qPrintable(name + QStringLiteral(" has no glyph")));
    }
}

void tst_IconCatalog::namesTheScreensUseAreKnown_data()
{
    QTest::addColumn<QString>("name");
    const char *const names[] = {
        "key.fill",
        "key",
        "key.rotation",
        "lock.fill",
        "lock.shield.fill",
        "theatermasks.fill",
        "timer",
        "star.fill",
        "star",
        "doc.on.doc",
        "eye",
        "eye.slash",
        "plus",
        "gearshape",
        "magnifyingglass",
        "arrow.triangle.2.circlepath",
        "arrow.triangle.2.circlepath.circle.fill",
        "exclamationmark.arrow.triangle.2.circlepath",
        "exclamationmark.triangle.fill",
        "arrow.clockwise",
        "arrow.up.forward.square",
        "checkmark",
        "checkmark.circle.fill",
        "xmark",
        "xmark.circle.fill",
        "trash",
        "pencil",
        "globe",
        "network",
        "person",
        "person.fill",
        "note.text",
        "faceid",
        "touchid",
        "line.3.horizontal.decrease",
        "line.3.horizontal.decrease.circle",
        "chevron.right",
        "wand.and.stars",
        "dice.fill",
        "shield",
        "server.rack",
        "icloud",
        "bolt.horizontal.circle.fill",
        "tray.full",
    };
    // Each symbol is its own row name, so a failure names the missing icon.
    for (const char *name : names)
        QTest::newRow(name) << QString::fromLatin1(name);
}

void tst_IconCatalog::namesTheScreensUseAreKnown()
{
    QFETCH(QString, name);
    const IconCatalog catalog;
    QVERIFY(catalog.contains(name));
    // One UTF-16 unit: a glyph is a single character, never a surrogate pair or a ligature's name
    // spelled out.
    QCOMPARE(catalog.glyph(name).size(), 1);
}

void tst_IconCatalog::anUnknownNameHasNoGlyph()
{
    const IconCatalog catalog;
#ifndef NDEBUG
    // Has to be announced before the calls that log it. Qt Test fails a test whose expected
    // message never comes, so release builds, where NDEBUG is defined, must not announce it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no glyph.*no\\.such\\.symbol")));
#endif
    QVERIFY(!catalog.contains(QStringLiteral("no.such.symbol")));
    QVERIFY(catalog.glyph(QStringLiteral("no.such.symbol")).isEmpty());
}

void tst_IconCatalog::iconDrawsTheGlyphOrAVisiblePlaceholder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expectMagenta");
    QTest::newRow("known") << QStringLiteral("key.fill") << false;
    QTest::newRow("unknown") << QStringLiteral("not.a.symbol") << true;
}

void tst_IconCatalog::iconDrawsTheGlyphOrAVisiblePlaceholder()
{
    QFETCH(QString, name);
    QFETCH(bool, expectMagenta);

    QQmlEngine engine;
    // The module's QML files are compiled into the resources, so the engine has to look for the
    // import there.
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Vellumor\n"
                      "Window { width: 64; height: 64; color: \"white\"; visible: true\n"
                      "  property alias icon: icon\n"
                      "  Icon { id: icon; anchors.centerIn: parent; size: 48; color: \"black\" } }",
                      QUrl());
#ifndef NDEBUG
    if (expectMagenta)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no glyph.*not\\.a\\.symbol")));
#endif
    // The caller owns the created root. Declared after the engine and the component, it is
    // destroyed before both.
    std::unique_ptr<QObject> root(component.createWithInitialProperties({}));
    QVERIFY2(root, qPrintable(component.errorString()));
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    QVERIFY(window);
    QObject *icon = root->property("icon").value<QObject *>();
    // The name is set after creation, so the icon has to follow a change of name, not only an
    // initial value.
    icon->setProperty("name", name);
    // A window that isn't exposed yet may have nothing drawn to grab.
    QVERIFY(QTest::qWaitForWindowExposed(window));

    const QImage image = window->grabWindow();
    int dark = 0;
    int magenta = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The thresholds leave room for smoothed edges. Black (0, 0, 0) counts as dark and
            // magenta (255, 0, 255) as magenta, while the white background and the greys between
            // count as neither.
            if (c.red() < 60 && c.green() < 60 && c.blue() < 60)
                ++dark;
            if (c.red() > 200 && c.green() < 80 && c.blue() > 200)
                ++magenta;
        }
    }
    QCOMPARE(icon->property("known").toBool(), !expectMagenta);
    if (expectMagenta) {
        // The icon covers 48 × 48 = 2304 pixels at a scale of one, so both limits ask for a clear
        // shape rather than a few stray dots, without tying the test to an exact drawing.
        QVERIFY(magenta > 50);
    } else {
        QVERIFY(dark > 100); // the key glyph is drawn
        QCOMPARE(magenta, 0);
    }
}

// Written out instead of QTEST_MAIN because the graphics API must be chosen before the first Quick
// window exists.
int main(int argc, char *argv[])
{
    // The software renderer can be grabbed offscreen.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    tst_IconCatalog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_IconCatalog.moc"
