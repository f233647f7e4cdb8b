// The "导入…" and "导出…" rows of the settings sheet: their model without a display (summaries, the
// KeePass password prompt, export), then the rows in the main window offscreen, with pictures of
// the password prompt and of the import summary.
#include "InterchangeModel.h"
#include "QuickDriver.h"
#include "RootModel.h"
#include "SettingsFixture.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlExtensionPlugin>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(VellumorPlugin)

namespace {
const QString dataDir = QStringLiteral(VELLUMOR_TEST_DATA_DIR "/Interchange/");

QUrl fixtureUrl(const QString &name)
{
    return QUrl::fromLocalFile(dataDir + name);
}

// Runs an action and waits until the model reports that its run ended.
bool runAndWait(InterchangeModel &model, const std::function<void()> &action)
{
    QSignalSpy finished(&model, &InterchangeModel::finished);
    action();
    return finished.size() > 0 || finished.wait(30'000);
}

EntryExporter::KdbxOptions cheapKdbx()
{
    EntryExporter::KdbxOptions options;
    options.argon2MemoryBytes = 1 << 20;
    options.argon2Parallelism = 1;
    options.argon2Iterations = 2;
    return options;
}
} // namespace

class tst_InterchangeScreen : public QObject
{
    Q_OBJECT

private slots:
    void importSummarisesAndSkipsDuplicates();
    void keepassDatabaseAsksForItsPassword();
    void exportWritesAProtectedDatabase();
    void rowsInTheSettingsSheet();
};

void tst_InterchangeScreen::importSummarisesAndSkipsDuplicates()
{
    SettingsFixture fixture;
    InterchangeModel model;
    model.setAppState(&fixture.state());
    QCOMPARE(model.importTitle(), QStringLiteral("导入…"));
    QCOMPARE(model.exportTitle(), QStringLiteral("导出…"));

    QVERIFY(runAndWait(model, [&] { model.importFile(fixtureUrl(QStringLiteral("keepass2-export.xml"))); }));
    QCOMPARE(model.summary(), QStringLiteral("已导入 2 条，跳过 0 条重复"));
    QVERIFY(!model.summaryIsError());
    QVERIFY(!model.promptVisible());
    QCOMPARE(fixture.manager().entries().size(), 2);

    QVERIFY(runAndWait(model, [&] { model.importFile(fixtureUrl(QStringLiteral("keepassxc-export.csv"))); }));
    QCOMPARE(model.summary(), QStringLiteral("已导入 0 条，跳过 2 条重复"));

    QVERIFY(runAndWait(model, [&] { model.importFile(fixtureUrl(QStringLiteral("make-fixtures.sh"))); }));
    QCOMPARE(model.summary(), QStringLiteral("无法识别的文件格式"));
    QVERIFY(model.summaryIsError());
    QCOMPARE(fixture.manager().entries().size(), 2);
}

void tst_InterchangeScreen::keepassDatabaseAsksForItsPassword()
{
    SettingsFixture fixture;
    InterchangeModel model;
    model.setAppState(&fixture.state());
    QSignalSpy finished(&model, &InterchangeModel::finished);

    model.importFile(fixtureUrl(QStringLiteral("kdbx4-argon2id-chacha20.kdbx")));
    QVERIFY(model.promptVisible());
    QCOMPARE(model.promptTitle(), QStringLiteral("输入 KeePass 数据库的密码"));
    QCOMPARE(finished.size(), 0);

    QVERIFY(runAndWait(model, [&] { model.submitPassword(QStringLiteral("wrong")); }));
    QCOMPARE(model.summary(), QStringLiteral("数据库密码或密钥文件不正确"));
    QVERIFY(model.summaryIsError());
    QVERIFY(fixture.manager().entries().isEmpty());

    // Cancelling drops the file; a password given afterwards does nothing.
    model.importFile(fixtureUrl(QStringLiteral("kdbx4-argon2id-chacha20.kdbx")));
    model.cancelPrompt();
    QVERIFY(!model.promptVisible());
    model.submitPassword(QStringLiteral("pw-测试"));
    QVERIFY(!model.busy());

    model.importFile(fixtureUrl(QStringLiteral("kdbx4-argon2id-chacha20.kdbx")));
    QVERIFY(runAndWait(model, [&] { model.submitPassword(QStringLiteral("pw-测试")); }));
    QCOMPARE(model.summary(), QStringLiteral("已导入 2 条，跳过 0 条重复"));
    QCOMPARE(fixture.manager().entries().size(), 2);
}

void tst_InterchangeScreen::exportWritesAProtectedDatabase()
{
    SettingsFixture fixture;
    InterchangeModel model;
    model.setAppState(&fixture.state());
    model.setKdbxOptions(cheapKdbx());
    QVERIFY(runAndWait(model, [&] { model.importFile(fixtureUrl(QStringLiteral("keepass2-export.xml"))); }));

    QTemporaryDir directory;
    model.exportFile(QUrl::fromLocalFile(directory.filePath(QStringLiteral("mine"))));
    QVERIFY(model.promptVisible());
    QCOMPARE(model.promptTitle(), QStringLiteral("为导出的数据库设置密码"));
    QVERIFY(runAndWait(model, [&] { model.submitPassword(QStringLiteral("export pass")); }));
    QCOMPARE(model.summary(), QStringLiteral("已导出 2 条"));
    const QString path = directory.filePath(QStringLiteral("mine.kdbx"));
    QCOMPARE(QFile::permissions(path),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

    // The file opens with that password and holds the same entries.
    SettingsFixture other;
    InterchangeModel reader;
    reader.setAppState(&other.state());
    reader.importFile(QUrl::fromLocalFile(path));
    QVERIFY(reader.promptVisible());
    QVERIFY(runAndWait(reader, [&] { reader.submitPassword(QStringLiteral("export pass")); }));
    QCOMPARE(reader.summary(), QStringLiteral("已导入 2 条，跳过 0 条重复"));
    QCOMPARE(other.manager().entries(), fixture.manager().entries());
}

void tst_InterchangeScreen::rowsInTheSettingsSheet()
{
    SettingsFixture fixture;
    RootModel rootModel(&fixture.state());
    QQmlApplicationEngine engine;
    QQuickWindow *window = QuickDriver::load(engine, QStringLiteral("Views/Root/Main.qml"),
                                             {{QStringLiteral("model"), QVariant::fromValue(&rootModel)}});
    QVERIFY(window && QuickDriver::waitForWindow(window));
    QQuickItem *root = window->contentItem();
    QuickDriver::click(QuickDriver::waitFor(root, QStringLiteral("设置")));
    QVERIFY(QuickDriver::waitFor(root, QStringLiteral("完成")));
    QQuickItem *sheet = QuickDriver::findByObjectName(root, QStringLiteral("settingsView"));
    QVERIFY(sheet);
    QQuickItem *section = QuickDriver::findByObjectName(sheet, QStringLiteral("interchangeSection"));
    QVERIFY(section);
    auto *model = section->property("model").value<InterchangeModel *>();
    QVERIFY(model);
    QVERIFY(QuickDriver::find(sheet, QStringLiteral("导入…")));
    QVERIFY(QuickDriver::find(sheet, QStringLiteral("导出…")));

    // Scrolled to the rows, as someone reaching for them would.
    QQuickItem *page = QuickDriver::findByObjectName(sheet, QStringLiteral("settingsPage"));
    QVERIFY(page);
    auto *flickable = page->property("contentItem").value<QQuickItem *>();
    QVERIFY(flickable);
    flickable->setProperty("contentY", flickable->property("contentHeight").toReal() - flickable->height());

    // The file dialog hands its choice to the model; the prompt then asks for the database's password.
    model->importFile(fixtureUrl(QStringLiteral("kdbx4-argon2id-chacha20.kdbx")));
    QVERIFY(model->promptVisible());
    QTRY_VERIFY_WITH_TIMEOUT(QuickDriver::findByObjectName(root, QStringLiteral("keepassPasswordField")), 5000);
    QQuickItem *field = QuickDriver::findByObjectName(root, QStringLiteral("keepassPasswordField"));
    QVERIFY(field);
    QVERIFY(QuickDriver::findText(root, QStringLiteral("输入 KeePass 数据库的密码")));
    QuickDriver::click(field);
    QuickDriver::type(field, QStringLiteral("pw-测试"));
    QVERIFY(!QuickDriver::screenshot(window, QStringLiteral("import-keepass-password-prompt")).isEmpty());

    QSignalSpy finished(model, &InterchangeModel::finished);
    QuickDriver::click(QuickDriver::find(root, QStringLiteral("导入")));
    QVERIFY(finished.wait(30'000));
    QVERIFY(QuickDriver::waitForText(sheet, QStringLiteral("已导入 2 条，跳过 0 条重复")));
    QTRY_VERIFY_WITH_TIMEOUT(!QuickDriver::find(root, QStringLiteral("数据库密码")), 10'000);
    QCOMPARE(field->property("text").toString(), QString()); // the typed password is not kept
    QVERIFY(!QuickDriver::screenshot(window, QStringLiteral("import-summary")).isEmpty());
}

int main(int argc, char *argv[])
{
    QuickDriver::prepareApplication();
    QGuiApplication app(argc, argv);
    tst_InterchangeScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_InterchangeScreen.moc"
