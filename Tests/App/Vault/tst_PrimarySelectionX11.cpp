#include "QuickDriver.h"
#include "Views/Vault/PasswordGeneratorModel.h"

#include <QAccessible>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(VellumorPlugin)

// On X11 whatever text is selected with the mouse becomes the primary selection, which any other
// window pastes with a middle click. The password views on a real X server (this test starts its
// own Xvfb): dragging across a revealed or generated password, or selecting in the revealed
// password field, leaves the password out of the primary selection; the same drag across a user
// name does select it, which shows that the drag reaches the selection at all.
class tst_PrimarySelectionX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void draggingAcrossAValue_data();
    void draggingAcrossAValue();
    void keyboardSelectionInThePasswordFieldStaysPrivate();

private:
    QQmlApplicationEngine m_engine;
    PasswordGeneratorModel m_generator;
    QQuickWindow *m_window = nullptr;

    QQuickItem *item(const QString &objectName) const
    {
        return QuickDriver::findByObjectName(m_window->contentItem(), objectName);
    }
    static QString primarySelection() { return QGuiApplication::clipboard()->text(QClipboard::Selection); }
    // A left-button drag from the start of the item's text to its end.
    void drag(QQuickItem *target) const
    {
        const QPointF from = target->mapToScene(QPointF(2, target->height() / 2));
        const QPointF to = target->mapToScene(QPointF(target->width() - 2, target->height() / 2));
        QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, from.toPoint());
        for (int step = 1; step <= 8; ++step) {
            const QPointF point = from + (to - from) * step / 8.0;
            QTest::mouseMove(m_window, point.toPoint(), 10);
        }
        QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, to.toPoint(), 10);
        QTest::qWait(100);
    }
};

void tst_PrimarySelectionX11::initTestCase()
{
    QVERIFY(QGuiApplication::clipboard()->supportsSelection());
    QAccessible::setActive(true);
    m_engine.addImportPath(QStringLiteral("qrc:/"));
    m_engine.setInitialProperties({{QStringLiteral("generator"), QVariant::fromValue(&m_generator)}});
    m_engine.loadData(R"(
import QtQuick
import Vellumor
Window {
    required property PasswordGeneratorModel generator
    width: 640; height: 480; visible: true
    Column {
        x: 20; y: 20; width: 600; spacing: 10
        FieldCard { objectName: "nameCard"; width: 600; label: "用户名"; value: "octocat-the-user" }
        FieldCard { objectName: "passwordCard"; width: 600; label: "密码"; value: "Revealed-Pass-7"; secret: true }
        FormTextField { objectName: "passwordField"; width: 600; label: "密码"; secret: true
                        echoMode: TextInput.Normal; text: "Typed-Pass-8" }
        PasswordGeneratorView { width: 600; height: 220; model: generator }
    }
}
)");
    QVERIFY(!m_engine.rootObjects().isEmpty());
    m_window = qobject_cast<QQuickWindow *>(m_engine.rootObjects().constFirst());
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window, 10000));
    m_window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_window, 10000));
}

void tst_PrimarySelectionX11::draggingAcrossAValue_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<bool>("selectable");

    QTest::newRow("user name") << QStringLiteral("nameCard") << true;
    QTest::newRow("revealed password") << QStringLiteral("passwordCard") << false;
    QTest::newRow("revealed password field") << QStringLiteral("passwordField") << false;
    QTest::newRow("generated password") << QStringLiteral("generatedPassword") << false;
}

void tst_PrimarySelectionX11::draggingAcrossAValue()
{
    QFETCH(QString, objectName);
    QFETCH(bool, selectable);

    QQuickItem *owner = item(objectName);
    QVERIFY(owner);
    // The text item itself: the card's value, the form row's field, or the generator's display.
    QQuickItem *text = owner->property("valueItem").value<QQuickItem *>();
    if (!text)
        text = owner->property("field").value<QQuickItem *>();
    if (!text)
        text = owner;
    const QString value = text->property("text").toString();
    QVERIFY(!value.isEmpty());

    QGuiApplication::clipboard()->clear(QClipboard::Selection);
    drag(text);
    if (selectable)
        QTRY_COMPARE(primarySelection(), value);
    else
        QVERIFY2(!primarySelection().contains(value.left(4)), qPrintable(primarySelection()));
}

void tst_PrimarySelectionX11::keyboardSelectionInThePasswordFieldStaysPrivate()
{
    QQuickItem *field = item(QStringLiteral("passwordField"))->property("field").value<QQuickItem *>();
    QVERIFY(field);
    QGuiApplication::clipboard()->clear(QClipboard::Selection);
    field->forceActiveFocus();
    QTest::keyClick(m_window, Qt::Key_Home);
    QTest::keyClick(m_window, Qt::Key_End, Qt::ShiftModifier);
    QTest::keyClick(m_window, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(field->property("selectedText").toString(), QStringLiteral("Typed-Pass-8"));
    // A click inside the field afterwards ends the selection without handing it over.
    QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier,
                      field->mapToScene(QPointF(field->width() / 2, field->height() / 2)).toPoint());
    QTest::qWait(100);
    QVERIFY2(!primarySelection().contains(QStringLiteral("Typed")), qPrintable(primarySelection()));
}

int main(int argc, char *argv[])
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        qWarning("Xvfb is not installed");
        return 1;
    }
    QTemporaryDir home;
    // With -displayfd the server picks a free display and names it once it accepts connections;
    // -noreset keeps it up between clients.
    QProcess server;
    server.setStandardErrorFile(home.filePath(QStringLiteral("Xvfb.log")));
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                  QStringLiteral("-noreset")});
    QByteArray announced;
    if (server.waitForStarted(10000)) {
        while (!announced.contains('\n') && server.waitForReadyRead(30000))
            announced += server.readAllStandardOutput();
    }
    bool numbered = false;
    const int display = announced.trimmed().toInt(&numbered);
    if (!numbered) {
        qWarning("Xvfb did not start");
        return 1;
    }
    const QString authority = home.filePath(QStringLiteral("Xauthority"));
    QFile(authority).open(QIODevice::WriteOnly);
    qputenv("DISPLAY", QByteArray(":") + QByteArray::number(display));
    qputenv("XAUTHORITY", QFile::encodeName(authority));
    qputenv("QT_QPA_PLATFORM", "xcb");

    int result = 1;
    {
        QuickDriver::prepareApplication();
        QGuiApplication app(argc, argv);
        tst_PrimarySelectionX11 test;
        result = QTest::qExec(&test, argc, argv);
    }
    server.terminate();
    if (!server.waitForFinished(10000))
        server.kill();
    return result;
}

#include "tst_PrimarySelectionX11.moc"
