/*
 * Checks what assistive tools learn about buttons and about a part of the screen covered by a
 * sheet. initTestCase() installs the project's accessible interfaces and shows one QML screen,
 * which all the tests share. They find items by object name, ask QAccessible for their interfaces
 * and compare role, state, actions and children. Because the screen is shared, the test that opens
 * the sheet closes it again.
 */
#include "Platform/Accessibility.h"
#include "Platform/AccessibleButton.h"
#include "Platform/AccessibleScopeInterface.h"
#include "QuickDriver.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// Pulls the statically linked module into the executable, so that the screen's "import Vellumor"
// can be resolved.
Q_IMPORT_QML_PLUGIN(VellumorPlugin)

namespace {
// A screen with a sheet over it, as the vault home holds its sheets.
const QByteArray screen = R"(
import QtQuick
import QtQuick.Controls.Basic
import Vellumor

Item {
    width: 300; height: 300
    property bool sheetOpen: false
    Column {
        objectName: "behind"
        Accessible.role: Accessible.Pane
        AccessibleScope.hidden: parent.sheetOpen
        Button { objectName: "unlock"; text: "解锁"; enabled: false }
        Button {
            objectName: "favorite"; text: "star"; Accessible.name: "收藏"
            Accessible.checkable: true; Accessible.checked: true
            Accessible.onPressAction: clicked()
        }
        Switch { objectName: "sync"; text: "启用同步"; checked: true }
    }
}
)";
} // namespace

// Our accessible interfaces of buttons and of the part of a screen behind a sheet.
class tst_AccessibleControls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void buttonsReportTheirState_data();
    void buttonsReportTheirState();
    void pressingGoesToTheButtonsHandler();
    void aScopeBehindASheetLeavesTheTree();

private:
    // Null if no item has that name. QAccessible owns the interface, so callers must not delete
    // it.
    QAccessibleInterface *interfaceOf(const QString &objectName);

    // Declared before the window, so it is destroyed after it: the items go while their engine
    // still exists.
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    // Owned by m_window through its QObject parent; valid only as long as the window.
    QQuickItem *m_root = nullptr;
};

void tst_AccessibleControls::initTestCase()
{
    // Usually an assistive tool's connection turns this on; here the test has to.
    QAccessible::setActive(true);
    m_engine.addImportPath(QStringLiteral("qrc:/"));
    // Comes before any interface is asked for. QAccessible keeps the first interface made for an
    // object, so one from the toolkit would stay.
    Accessibility::install(m_engine);
    QQmlComponent component(&m_engine);
    component.setData(screen, QUrl(QStringLiteral("qrc:/screen.qml")));
    m_root = qobject_cast<QQuickItem *>(component.create());
    QVERIFY2(m_root, qPrintable(component.errorString()));
    m_window = std::make_unique<QQuickWindow>();
    // The parent item makes the screen part of the window's picture; the QObject parent on the
    // next line makes the window its owner. One doesn't imply the other.
    m_root->setParentItem(m_window->contentItem());
    m_root->setParent(m_window.get());
    m_window->resize(300, 300);
    m_window->show();
    QVERIFY(QuickDriver::waitForWindow(m_window.get()));
}

QAccessibleInterface *tst_AccessibleControls::interfaceOf(const QString &objectName)
{
    QQuickItem *item = QuickDriver::findByObjectName(m_window->contentItem(), objectName);
    return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
}

void tst_AccessibleControls::buttonsReportTheirState_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<bool>("disabled");
    QTest::addColumn<bool>("checked");
    // The toolkit's own interface reports this one enabled.
    QTest::newRow("disabled") << QStringLiteral("unlock") << QStringLiteral("解锁") << QAccessible::Button << true
                              << false;
    // The button draws "star", but its accessible name must win. It isn't a checkable button
    // itself: the checked state comes only from its Accessible properties.
    QTest::newRow("named apart from its symbol, checked")
        << QStringLiteral("favorite") << QStringLiteral("收藏") << QAccessible::Button << false << true;
    // A switch is announced as a check box, with its state taken from the control.
    QTest::newRow("switch") << QStringLiteral("sync") << QStringLiteral("启用同步") << QAccessible::CheckBox << false
                            << true;
}

void tst_AccessibleControls::buttonsReportTheirState()
{
    QFETCH(QString, objectName);
    QAccessibleInterface *button = interfaceOf(objectName);
    // The cast also fails on null, so a misspelt name or a toolkit interface stops the test before
    // the pointer is used.
    QVERIFY(dynamic_cast<AccessibleButton *>(button));
    QTEST(button->text(QAccessible::Name), "name");
    QTEST(button->role(), "role");
    QTEST(bool(button->state().disabled), "disabled");
    QTEST(bool(button->state().checked), "checked");
    // A button offers actions exactly when it is enabled: the disabled one must list none, the
    // others at least one.
    QCOMPARE(button->actionInterface()->actionNames().isEmpty(), bool(button->state().disabled));
}

void tst_AccessibleControls::pressingGoesToTheButtonsHandler()
{
    QQuickItem *favorite = QuickDriver::findByObjectName(m_window->contentItem(), QStringLiteral("favorite"));
    // The old string form needs no C++ type for the button, whose class is not in Qt's public
    // headers.
    QSignalSpy clicked(favorite, SIGNAL(clicked()));
    interfaceOf(QStringLiteral("favorite"))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Once, not twice: the QML handler for the press action emits clicked() itself, so the
    // interface must not click the button in addition.
    QCOMPARE(clicked.size(), 1);
}

// Keeps the same interface pointers while the sheet opens and closes, so they must answer from the
// current state rather than from the state when they were made.
void tst_AccessibleControls::aScopeBehindASheetLeavesTheTree()
{
    QAccessibleInterface *behind = interfaceOf(QStringLiteral("behind"));
    QVERIFY(dynamic_cast<AccessibleScopeInterface *>(behind));
    // The two buttons and the switch, in the order they are declared; hence index 0 for "unlock"
    // below.
    QCOMPARE(behind->childCount(), 3);
    QAccessibleInterface *unlock = interfaceOf(QStringLiteral("unlock"));
    QCOMPARE(behind->indexOfChild(unlock), 0);
    QCOMPARE(unlock->parent(), behind);
    QVERIFY(!behind->state().invisible);

    m_root->setProperty("sheetOpen", true);
    // Checked right after the property is set: the binding to AccessibleScope.hidden updates at
    // once, without the event loop.
    QCOMPARE(behind->childCount(), 0);
    QVERIFY(behind->state().invisible);
    // A child reached earlier must not be found through its parent either, or a tool could still
    // walk to it.
    QCOMPARE(behind->indexOfChild(unlock), -1);

    m_root->setProperty("sheetOpen", false);
    QCOMPARE(behind->childCount(), 3);
}

int main(int argc, char *argv[])
{
    // Comes before the application object, so that settings which must precede it can take effect.
    QuickDriver::prepareApplication();
    QGuiApplication app(argc, argv);
    tst_AccessibleControls test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_AccessibleControls.moc"
