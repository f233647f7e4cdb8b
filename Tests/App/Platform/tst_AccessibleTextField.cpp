/*
 * Reads text fields through QAccessible as a screen reader would, and checks that secret ones give
 * out only masking characters. One window with all the fields is built in initTestCase() and
 * shared, and field() hands each test the project's own interface or null. For secrets, the test
 * collects the answers to many queries and searches each for a fragment of the real text. Plain
 * fields must still be readable by word and by line, with exact offsets.
 */
#include "Platform/Accessibility.h"
#include "Platform/AccessibleTextField.h"
#include "QuickDriver.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

// Registers the static QML module that provides AccessibleField; without it the fields would fail
// to load.
Q_IMPORT_QML_PLUGIN(VellumorPlugin)

namespace {
// Fields as the screens declare them, on one window.
const QByteArray fields = R"(
import QtQuick
import QtQuick.Controls.Basic
import Vellumor

Column {
    TextField {
        objectName: "masked"; echoMode: TextInput.Password; text: "hunter2 secret"
        placeholderText: "密码"; AccessibleField.name: "主密码"
    }
    TextField {
        objectName: "revealed"; text: "open secret"; Accessible.name: "密码"
        AccessibleField.name: "密码"; AccessibleField.secret: true
    }
    TextField { objectName: "search"; text: "hello world"; placeholderText: "搜索" }
    TextArea { objectName: "notes"; text: "one\ntwo three"; Accessible.name: "备注" }
    ComboBox { objectName: "choice"; model: ["5 分钟后"]; Accessible.name: "进入后台后锁定"; editable: true }
}
)";

// Every one of these is asked for at every offset, since each may take its own path to the text.
const QList<QAccessible::TextBoundaryType> boundaryTypes {QAccessible::CharBoundary,     QAccessible::WordBoundary,
                                                          QAccessible::SentenceBoundary, QAccessible::ParagraphBoundary,
                                                          QAccessible::LineBoundary,     QAccessible::NoBoundary};

// Any three characters of the secret in a row give it away.
bool givesAway(const QString &piece, const QString &secret)
{
    // "hunter2 secret" has 14 characters and so 12 such pieces, from "hun" to "ret". A secret
    // shorter than three characters has none and would always pass, so test secrets must be
    // longer.
    for (qsizetype start = 0; start + 3 <= secret.size(); ++start) {
        if (piece.contains(secret.mid(start, 3)))
            return true;
    }
    return false;
}
} // namespace

// Our accessible interface of text fields, as an assistive tool reads it through QAccessible.
class tst_AccessibleTextField : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secretFieldsGiveOnlyMaskingCharacters_data();
    void secretFieldsGiveOnlyMaskingCharacters();
    void fieldsAreNamed_data();
    void fieldsAreNamed();
    void plainFieldsReadTheirTextPieceByPiece();

private:
    // Null when the item is missing or has an interface of another kind, so callers verify the
    // result before using it.
    QAccessibleInterface *field(const QString &objectName);

    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

void tst_AccessibleTextField::initTestCase()
{
    QAccessible::setActive(true);
    m_engine.addImportPath(QStringLiteral("qrc:/"));
    // Must precede the first query, because QAccessible caches the interface it makes for an item.
    Accessibility::install(m_engine);
    QQmlComponent component(&m_engine);
    component.setData(fields, QUrl(QStringLiteral("qrc:/fields.qml")));
    auto *root = qobject_cast<QQuickItem *>(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    m_window = std::make_unique<QQuickWindow>();
    root->setParentItem(m_window->contentItem());
    // Hands the fields over to the window, which then deletes them with itself, ahead of the
    // engine.
    root->setParent(m_window.get());
    m_window->resize(400, 400);
    m_window->show();
    QVERIFY(QuickDriver::waitForWindow(m_window.get()));
}

QAccessibleInterface *tst_AccessibleTextField::field(const QString &objectName)
{
    QQuickItem *item = QuickDriver::findByObjectName(m_window->contentItem(), objectName);
    // An editable combo box keeps its text in an inner field, its content item. That inner field
    // is what a tool reads, not the box around it.
    if (objectName == QLatin1String("choice") && item)
        item = item->property("contentItem").value<QQuickItem *>();
    QAccessibleInterface *interface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    // Ours, not the toolkit's: the toolkit's hands out a password field's text.
    return dynamic_cast<AccessibleTextField *>(interface) ? interface : nullptr;
}

void tst_AccessibleTextField::secretFieldsGiveOnlyMaskingCharacters_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("secret");
    QTest::newRow("password echo mode") << QStringLiteral("masked") << QStringLiteral("hunter2 secret");
    // Its echo mode is the normal one, so only the secret mark can cause the masking. This is the
    // case of a password the user has chosen to reveal.
    QTest::newRow("shown, but marked secret") << QStringLiteral("revealed") << QStringLiteral("open secret");
}

// Gathers every answer first and judges them all at the end, so a new kind of query only has to be
// added to the list.
void tst_AccessibleTextField::secretFieldsGiveOnlyMaskingCharacters()
{
    QFETCH(QString, objectName);
    QFETCH(QString, secret);
    QAccessibleInterface *interface = field(objectName);
    QVERIFY(interface);
    QCOMPARE(interface->role(), QAccessible::EditableText);
    // A revealed field must still be announced as a password, although the screen shows its text.
    QVERIFY(interface->state().passwordEdit);
    QAccessibleTextInterface *text = interface->textInterface();
    QVERIFY(text);

    // Everything a tool can read: the value, the whole text, and every piece at every offset.
    QStringList readable {interface->text(QAccessible::Value), interface->text(QAccessible::Description),
                          text->text(0, text->characterCount()), text->text(0, -1)};
    // One masking character for each real one: 14 for the first row. The length is therefore
    // readable, and only the content is withheld.
    QCOMPARE(readable[2], QString(secret.size(), AccessibleTextField::maskCharacter));
    // Starts before the text and ends past it, since offsets out of range must not leak either.
    // For 14 characters these are the 18 offsets from -2 to 15; with six boundaries and three
    // queries each, that makes 324 pieces.
    for (int offset = -2; offset <= text->characterCount() + 1; ++offset) {
        for (const QAccessible::TextBoundaryType type : boundaryTypes) {
            int start = 0;
            int end = 0;
            readable << text->textAtOffset(offset, type, &start, &end)
                     << text->textBeforeOffset(offset, type, &start, &end)
                     << text->textAfterOffset(offset, type, &start, &end);
        }
    }
    // Fragments are searched for, not just the whole secret, because a single word such as
    // "secret" would already give part of it away.
    for (const QString &piece : std::as_const(readable))
        QVERIFY2(!givesAway(piece, secret), qPrintable(piece));

    // No selection either: on X11 a selection can reach the primary selection.
    text->setSelection(0, 0, 5);
    QCOMPARE(text->selectionCount(), 0);
}

void tst_AccessibleTextField::fieldsAreNamed_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    // Qt Quick drops Accessible.name in the password echo mode; the placeholder describes the field.
    QTest::newRow("password echo mode") << QStringLiteral("masked") << QStringLiteral("主密码")
                                        << QStringLiteral("密码");
    // With no other name, the placeholder becomes the name. The description is then empty, so a
    // tool doesn't read the same words twice.
    QTest::newRow("placeholder only") << QStringLiteral("search") << QStringLiteral("搜索") << QString();
    QTest::newRow("Accessible.name") << QStringLiteral("notes") << QStringLiteral("备注") << QString();
    // The name is set on the combo box, not on its inner field, so the field has to take it from
    // the box.
    QTest::newRow("the field of a combo box")
        << QStringLiteral("choice") << QStringLiteral("进入后台后锁定") << QString();
}

void tst_AccessibleTextField::fieldsAreNamed()
{
    QFETCH(QString, objectName);
    QAccessibleInterface *interface = field(objectName);
    QVERIFY(interface);
    QTEST(interface->text(QAccessible::Name), "name");
    QTEST(interface->text(QAccessible::Description), "description");
    QVERIFY(interface->state().focusable);
    QVERIFY(!interface->state().invisible);
    // Without a parent, a tool walking the tree upwards from the field would not reach the window.
    QVERIFY(interface->parent());
}

// The counterpart of the masking test: ordinary text must come back exactly, with its offsets.
void tst_AccessibleTextField::plainFieldsReadTheirTextPieceByPiece()
{
    QAccessibleInterface *search = field(QStringLiteral("search"));
    QVERIFY(search);
    QVERIFY(!search->state().passwordEdit);
    QCOMPARE(search->text(QAccessible::Value), QStringLiteral("hello world"));
    // Start values no valid answer has, so the checks below prove that the call wrote both
    // offsets.
    int start = -1;
    int end = -1;
    // The word at the end of the text: the query the toolkit never returned from.
    QCOMPARE(search->textInterface()->textAtOffset(11, QAccessible::WordBoundary, &start, &end), QString());
    // "hello world" has 11 characters, so offset 11 lies behind the last one. The empty piece
    // found there begins and ends at 11.
    QCOMPARE(start, 11);
    QCOMPARE(end, 11);
    // The word before that offset covers 6 to 11, so the last word can still be read from the end
    // of the text.
    QCOMPARE(search->textInterface()->textBeforeOffset(11, QAccessible::WordBoundary, &start, &end),
             QStringLiteral("world"));

    QAccessibleInterface *notes = field(QStringLiteral("notes"));
    QVERIFY(notes);
    QVERIFY(notes->state().multiLine);
    QCOMPARE(notes->textInterface()->textAtOffset(6, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("two three"));
    // "one" and the line break take offsets 0 to 3, so the second line starts at 4. It has 9
    // characters, and the end is exclusive: 4 + 9 = 13. Offset 6 lies inside "two", so the query
    // must look backwards for the start of the line.
    QCOMPARE(start, 4);
    QCOMPARE(end, 13);
}

int main(int argc, char *argv[])
{
    // Prepares the environment before QGuiApplication reads it, which is why QTEST_MAIN isn't
    // used.
    QuickDriver::prepareApplication();
    QGuiApplication app(argc, argv);
    tst_AccessibleTextField test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_AccessibleTextField.moc"
