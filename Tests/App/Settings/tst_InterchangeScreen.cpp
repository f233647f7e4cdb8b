// The "导入…" and "导出…" rows of the settings sheet: their model without a display (summaries, the
// KeePass prompt with its password and key file, export), then the rows in the main window
// offscreen, with pictures of the prompt (password, key file) and of the import summary.
#include "QuickDriver.h"
#include "SettingsFixture.h"
#include "Views/Root/RootModel.h"
#include "Views/Settings/InterchangeModel.h"
#include "Views/Vault/VaultHomeModel.h"

#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QQmlExtensionPlugin>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Refers to the plugin class of the statically linked QML module. Without such a reference the
// linker may drop it, and the engine could then not load the module's types.
Q_IMPORT_QML_PLUGIN(VellumorPlugin)

namespace {
// Ends in a slash because fixtureUrl() appends the bare file name to it.
const QString dataDir = QStringLiteral(VELLUMOR_TEST_DATA_DIR "/Interchange/");

QUrl fixtureUrl(const QString &name)
{
    return QUrl::fromLocalFile(dataDir + name);
}

// Runs an action and waits until the model reports that its run ended.
bool runAndWait(InterchangeModel &model, const std::function<void()> &action)
{
    // The spy is attached before the action runs, since a run may end inside the action itself.
    // QSignalSpy::wait() notices only signals that arrive after it is called, so the count is
    // checked first. The result is false when nothing has finished after 30 seconds.
    QSignalSpy finished(&model, &InterchangeModel::finished);
    action();
    return finished.size() > 0 || finished.wait(30'000);
}

// Every file of the vault folder with its bytes, to show that a failed import wrote nothing.
QMap<QString, QByteArray> folderBytes(const QString &folder)
{
    // Keyed by full path, so a file that was added, removed or renamed makes two snapshots differ
    // just as changed bytes do. Hidden files and subfolders are included, which also brings
    // leftover temporary files to light. Files that cannot be opened are left out.
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            files.insert(file.fileName(), file.readAll());
    }
    return files;
}

// Low Argon2 costs for the export test: 1 << 20 bytes is 1 MiB of memory, with one lane and two
// passes. The file is derived once when written and once when read back, so the cost counts twice.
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
    void promptTakesAPasswordAKeyFileOrBoth();
    void keepassKeyFile_data();
    void keepassKeyFile();
    void exportWritesAProtectedDatabase();
    void rowsInTheSettingsSheet();
};

void tst_InterchangeScreen::importSummarisesAndSkipsDuplicates()
{
    SettingsFixture fixture;
    InterchangeModel model(fixture.state());
    QCOMPARE(model.labels().importTitle, QStringLiteral("导入…"));
    QCOMPARE(model.labels().exportTitle, QStringLiteral("导出…"));

    QVERIFY(runAndWait(model, [&] { model.importFile(fixtureUrl(QStringLiteral("keepass2-export.xml"))); }));
    QCOMPARE(model.summary(), QStringLiteral("已导入 2 条，跳过 0 条重复"));
    QVERIFY(!model.summaryIsError());
    QVERIFY(!model.promptVisible());
    QCOMPARE(fixture.manager().entries().size(), 2);

    // The same two entries in another format. Both are recognised as duplicates, so the match does
    // not depend on the kind of file they came from.
    QVERIFY(runAndWait(model, [&] { model.importFile(fixtureUrl(QStringLiteral("keepassxc-export.csv"))); }));
    QCOMPARE(model.summary(), QStringLiteral("已导入 0 条，跳过 2 条重复"));

    // A file that exists and can be read but is no known format, so the error is about the format
    // and not about reading. The entries imported before must survive it.
    QVERIFY(runAndWait(model, [&] { model.importFile(fixtureUrl(QStringLiteral("make-fixtures.sh"))); }));
    QCOMPARE(model.summary(), QStringLiteral("无法识别的文件格式"));
    QVERIFY(model.summaryIsError());
    QCOMPARE(fixture.manager().entries().size(), 2);
}

void tst_InterchangeScreen::keepassDatabaseAsksForItsPassword()
{
    SettingsFixture fixture;
    InterchangeModel model(fixture.state());
    QSignalSpy finished(&model, &InterchangeModel::finished);

    model.importFile(fixtureUrl(QStringLiteral("kdbx4-argon2id-chacha20.kdbx")));
    QVERIFY(model.promptVisible());
    QCOMPARE(model.promptTitle(), QStringLiteral("输入 KeePass 数据库的密码"));
    // Choosing a database only opens the prompt. The run ends, and finished is emitted, after a
    // password has been submitted.
    QCOMPARE(finished.size(), 0);

    QVERIFY(runAndWait(model, [&] { model.submitPassword(QStringLiteral("wrong")); }));
    QCOMPARE(model.summary(), QStringLiteral("数据库密码或密钥文件不正确"));
    QVERIFY(model.summaryIsError());
    QVERIFY(fixture.manager().entries().isEmpty());

    // Cancelling drops the file; a password given afterwards does nothing.
    model.importFile(fixtureUrl(QStringLiteral("kdbx4-argon2id-chacha20.kdbx")));
    model.cancelPrompt();
    QVERIFY(!model.promptVisible());
    // This is the right password, so the import would go through if the cancelled file were still
    // held.
    model.submitPassword(QStringLiteral("pw-测试"));
    QVERIFY(!model.busy());

    model.importFile(fixtureUrl(QStringLiteral("kdbx4-argon2id-chacha20.kdbx")));
    QVERIFY(runAndWait(model, [&] { model.submitPassword(QStringLiteral("pw-测试")); }));
    QCOMPARE(model.summary(), QStringLiteral("已导入 2 条，跳过 0 条重复"));
    QCOMPARE(fixture.manager().entries().size(), 2);
}

void tst_InterchangeScreen::promptTakesAPasswordAKeyFileOrBoth()
{
    SettingsFixture fixture;
    InterchangeModel model(fixture.state());
    QSignalSpy promptChanged(&model, &InterchangeModel::promptChanged);

    // This database opens with its key file alone, which is why an empty password has to be
    // possible in the prompt.
    model.importFile(fixtureUrl(QStringLiteral("kdbx31-keyfile-only.kdbx")));
    QVERIFY(model.keyFileAvailable());
    QCOMPARE(model.labels().keyFileTitle, QStringLiteral("密钥文件…"));
    QCOMPARE(model.keyFileName(), QString());
    QVERIFY(!model.confirmEnabled());
    // Neither a password nor a key file: nothing to open the database with, so nothing happens.
    model.submitPassword(QString());
    QVERIFY(model.promptVisible());
    QVERIFY(!model.busy());

    // The model is told only whether the field holds text, which is all it needs to enable the
    // button. The password itself arrives with submitPassword().
    model.setPasswordTyped(true);
    QVERIFY(model.confirmEnabled());
    model.setPasswordTyped(false);
    QVERIFY(!model.confirmEnabled());

    // Emptied so that the count below covers chooseKeyFile() alone: one choice, one signal,
    // although name, placeholder and button state all change with it.
    promptChanged.clear();
    model.chooseKeyFile(fixtureUrl(QStringLiteral("keyfile.keyx")));
    QCOMPARE(promptChanged.size(), 1);
    QCOMPARE(model.keyFileName(), QStringLiteral("keyfile.keyx"));
    QCOMPARE(model.passwordPlaceholder(), QStringLiteral("数据库密码（可留空）"));
    QVERIFY(model.confirmEnabled());
    model.clearKeyFile();
    QCOMPARE(model.keyFileName(), QString());
    QCOMPARE(model.passwordPlaceholder(), QStringLiteral("数据库密码"));
    QVERIFY(!model.confirmEnabled());

    // A key file chosen for one database is not carried over to the next prompt.
    model.chooseKeyFile(fixtureUrl(QStringLiteral("keyfile.keyx")));
    model.cancelPrompt();
    QVERIFY(!model.confirmEnabled());
    model.importFile(fixtureUrl(QStringLiteral("kdbx31-keyfile-only.kdbx")));
    QCOMPARE(model.keyFileName(), QString());

    // The export is protected by its password alone: no key file, no empty password.
    QTemporaryDir directory;
    // Export uses the same prompt as import, so it has to switch off the key file part that the
    // import just before had on.
    model.exportFile(QUrl::fromLocalFile(directory.filePath(QStringLiteral("out"))));
    QVERIFY(!model.keyFileAvailable());
    // Ignored while exporting: the name stays empty, so the choice cannot stand in for a password
    // in the submit below.
    model.chooseKeyFile(fixtureUrl(QStringLiteral("keyfile.keyx")));
    QCOMPARE(model.keyFileName(), QString());
    model.submitPassword(QString());
    QVERIFY(model.promptVisible());
    QVERIFY(!model.busy());
}

void tst_InterchangeScreen::keepassKeyFile_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("keyFile");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("added");

    // Two added and none skipped, worded by the model's own function, so these rows follow the
    // text if it changes.
    const QString imported = InterchangeModel::importedText(2, 0);
    // One message for a wrong password, a wrong key file and a missing half of the pair, so the
    // user is not told which part failed.
    const QString wrongKey = QStringLiteral("数据库密码或密钥文件不正确");
    QTest::newRow("key file only") << "kdbx31-keyfile-only.kdbx"
                                   << ""
                                   << "keyfile.keyx" << imported << 2;
    QTest::newRow("password plus key file") << "kdbx31-password-keyfile.kdbx"
                                            << "pw+key"
                                            << "keyfile.keyx" << imported << 2;
    // Any file serves as a key file (its hash), so another file is a wrong key, not an unreadable one.
    QTest::newRow("wrong key file") << "kdbx31-keyfile-only.kdbx"
                                    << ""
                                    << "keepass2-export.xml" << wrongKey << 0;
    QTest::newRow("password without its key file") << "kdbx31-password-keyfile.kdbx"
                                                   << "pw+key"
                                                   << "" << wrongKey << 0;
    QTest::newRow("key file without the password") << "kdbx31-password-keyfile.kdbx"
                                                   << ""
                                                   << "keyfile.keyx" << wrongKey << 0;
    // No such file exists, which stands for one removed after it was chosen. Choosing it is
    // accepted and enables the button; the error comes only when the file is read after
    // confirming.
    QTest::newRow("key file gone before confirming")
        << "kdbx31-keyfile-only.kdbx"
        << ""
        << "no-such-keyfile.keyx" << QStringLiteral("无法读取密钥文件：无法读取文件") << 0;
}

void tst_InterchangeScreen::keepassKeyFile()
{
    QFETCH(QString, database);
    QFETCH(QString, password);
    QFETCH(QString, keyFile);
    QFETCH(QString, summary);
    QFETCH(int, added);

    SettingsFixture fixture;
    InterchangeModel model(fixture.state());
    const auto before = folderBytes(fixture.app.vaultFolder());
    // Guards the comparison at the end: two empty snapshots would be equal and prove nothing.
    QVERIFY(!before.isEmpty());

    model.importFile(fixtureUrl(database));
    QVERIFY(model.promptVisible());
    if (!keyFile.isEmpty())
        model.chooseKeyFile(fixtureUrl(keyFile));
    // Does what the field would do in the window. Each row has a password or a key file, so the
    // button must be enabled in all of them.
    model.setPasswordTyped(!password.isEmpty());
    QVERIFY(model.confirmEnabled());
    QVERIFY(runAndWait(model, [&] { model.submitPassword(password); }));
    QCOMPARE(model.summary(), summary);
    // In this table a row that adds nothing is a row that fails, so the count also gives the
    // expected error state.
    QCOMPARE(model.summaryIsError(), added == 0);
    QCOMPARE(fixture.manager().entries().size(), added);
    if (added == 0)
        QCOMPARE(folderBytes(fixture.app.vaultFolder()), before);
    else
        QCOMPARE(model.keyFileName(), QString()); // used once, then dropped
}

void tst_InterchangeScreen::exportWritesAProtectedDatabase()
{
    SettingsFixture fixture;
    InterchangeModel model(fixture.state());
    // Must be set before the export starts, as the options decide what deriving the key of the
    // written file costs.
    model.setKdbxOptions(cheapKdbx());
    QVERIFY(runAndWait(model, [&] { model.importFile(fixtureUrl(QStringLiteral("keepass2-export.xml"))); }));

    QTemporaryDir directory;
    // The name is given without a suffix; the file is then looked for as "mine.kdbx", so the model
    // has to add it.
    model.exportFile(QUrl::fromLocalFile(directory.filePath(QStringLiteral("mine"))));
    QVERIFY(model.promptVisible());
    QCOMPARE(model.promptTitle(), QStringLiteral("为导出的数据库设置密码"));
    QVERIFY(runAndWait(model, [&] { model.submitPassword(QStringLiteral("export pass")); }));
    QCOMPARE(model.summary(), QStringLiteral("已导出 2 条"));
    const QString path = directory.filePath(QStringLiteral("mine.kdbx"));
    // The whole set is compared, so any right for group or others fails the test. Qt reports the
    // owner's rights a second time as those of the current user, hence both pairs of flags.
    QCOMPARE(QFile::permissions(path),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

    // The file opens with that password and holds the same entries.
    SettingsFixture other;
    InterchangeModel reader(other.state());
    reader.importFile(QUrl::fromLocalFile(path));
    QVERIFY(reader.promptVisible());
    QVERIFY(runAndWait(reader, [&] { reader.submitPassword(QStringLiteral("export pass")); }));
    QCOMPARE(reader.summary(), QStringLiteral("已导入 2 条，跳过 0 条重复"));
    QCOMPARE(other.manager().entries(), fixture.manager().entries());
}

void tst_InterchangeScreen::rowsInTheSettingsSheet()
{
    SettingsFixture fixture;
    RootModel rootModel(fixture.state());
    QQmlApplicationEngine engine;
    QQuickWindow *window = QuickDriver::load(engine, QStringLiteral("Views/Root/Main.qml"),
                                             {{QStringLiteral("model"), QVariant::fromValue(&rootModel)}});
    QVERIFY(window && QuickDriver::waitForWindow(window));
    QQuickItem *root = window->contentItem();
    QuickDriver::click(QuickDriver::waitFor(root, QStringLiteral("设置")));
    // The button that closes the sheet serves as the sign that the sheet is up, so the lookups by
    // object name after it find their items.
    QVERIFY(QuickDriver::waitFor(root, QStringLiteral("完成")));
    QQuickItem *sheet = QuickDriver::findByObjectName(root, QStringLiteral("settingsView"));
    QVERIFY(sheet);
    QQuickItem *section = QuickDriver::findByObjectName(sheet, QStringLiteral("interchangeSection"));
    QVERIFY(section);
    auto *model = section->property("model").value<InterchangeModel *>();
    QVERIFY(model);
    // The rows show the model the sheet's model made with itself.
    const auto *home = qobject_cast<VaultHomeModel *>(rootModel.currentScreen().model);
    QVERIFY(home && home->settings());
    // The same object, not just an equal one. From here on the test drives this model directly and
    // expects the window to follow.
    QCOMPARE(model, home->settings()->interchange());
    QVERIFY(QuickDriver::find(sheet, QStringLiteral("导入…")));
    QVERIFY(QuickDriver::find(sheet, QStringLiteral("导出…")));

    // Scrolled to the rows, as someone reaching for them would.
    QQuickItem *page = QuickDriver::findByObjectName(sheet, QStringLiteral("settingsPage"));
    QVERIFY(page);
    auto *flickable = page->property("contentItem").value<QQuickItem *>();
    QVERIFY(flickable);
    // Content height less visible height is the largest scroll offset, so this goes to the very
    // end of the page, as far as dragging would.
    flickable->setProperty("contentY", flickable->property("contentHeight").toReal() - flickable->height());

    // The file dialog hands its choice to the model; the prompt then asks for the database's password.
    model->importFile(fixtureUrl(QStringLiteral("kdbx4-argon2id-chacha20.kdbx")));
    QVERIFY(model->promptVisible());
    // The QML side follows the model in its own time, so the field is waited for here and fetched
    // again below for use.
    QTRY_VERIFY_WITH_TIMEOUT(QuickDriver::findByObjectName(root, QStringLiteral("keepassPasswordField")), 5000);
    QQuickItem *field = QuickDriver::findByObjectName(root, QStringLiteral("keepassPasswordField"));
    QVERIFY(field);
    QVERIFY(QuickDriver::findText(root, QStringLiteral("输入 KeePass 数据库的密码")));
    QQuickItem *confirm = QuickDriver::findByObjectName(root, QStringLiteral("keepassPromptConfirm"));
    QVERIFY(confirm && !confirm->isEnabled());

    // A key file alone is enough to confirm; its name is shown until it is taken back.
    QVERIFY(QuickDriver::find(root, QStringLiteral("密钥文件…")));
    model->chooseKeyFile(fixtureUrl(QStringLiteral("keyfile.keyx")));
    QVERIFY(QuickDriver::waitForText(root, QStringLiteral("keyfile.keyx")));
    QTRY_VERIFY_WITH_TIMEOUT(confirm->isEnabled(), 5000);
    QVERIFY(!QuickDriver::screenshot(window, QStringLiteral("import-keepass-keyfile-prompt")).isEmpty());
    QuickDriver::click(QuickDriver::waitFor(root, QStringLiteral("移除密钥文件")));
    QTRY_VERIFY_WITH_TIMEOUT(!QuickDriver::findText(root, QStringLiteral("keyfile.keyx")), 5000);
    // The key file was all there was to open the database with. With it gone and nothing typed,
    // the button has to go back to disabled.
    QVERIFY(!confirm->isEnabled());
    // The click gives the field focus, so that the keys sent next arrive there.
    QuickDriver::click(field);
    QuickDriver::type(field, QStringLiteral("pw-测试"));
    QTRY_VERIFY_WITH_TIMEOUT(confirm->isEnabled(), 5000);
    QVERIFY(!QuickDriver::screenshot(window, QStringLiteral("import-keepass-password-prompt")).isEmpty());

    // Attached before the click, so a run that ends early is still recorded.
    QSignalSpy finished(model, &InterchangeModel::finished);
    QCOMPARE(confirm->property("text").toString(), QStringLiteral("导入"));
    QuickDriver::click(confirm);
    // The database's Argon2 derivation takes seconds of its own on a busy machine.
    QVERIFY(finished.wait(60'000));
    QVERIFY(QuickDriver::waitForText(sheet, QStringLiteral("已导入 2 条，跳过 0 条重复")));
    // The placeholder text stands for the prompt as a whole: once it can no longer be found, the
    // prompt has closed.
    QTRY_VERIFY_WITH_TIMEOUT(!QuickDriver::find(root, QStringLiteral("数据库密码")), 10'000);
    QCOMPARE(field->property("text").toString(), QString()); // the typed password is not kept
    QVERIFY(!QuickDriver::screenshot(window, QStringLiteral("import-summary")).isEmpty());
}

int main(int argc, char *argv[])
{
    // Comes before the application object, because Qt settles the platform and similar choices
    // while that object is constructed.
    QuickDriver::prepareApplication();
    // A GUI application is needed here, unlike in the tests that use models alone, since the last
    // test opens a real Qt Quick window.
    QGuiApplication app(argc, argv);
    tst_InterchangeScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_InterchangeScreen.moc"
