/*
 * Exercises the detail screen's model without any QML. Each test builds a Screen, calls the model
 * as the buttons would, and reads its properties, its signals and what reached the stub clipboard.
 * Time moves only by hand: setting the clock changes what the model will read, and the scheduler's
 * tick or fire then runs the work that reads it. Changes to the entry leave the model as signals,
 * and the stored entry comes back through setEntry.
 */
#include "ManagerFixture.h"
#include "ManualScheduler.h"
#include "StubClipboard.h"
#include "TestEntries.h"
#include "Views/Vault/EntryDetailModel.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// RFC 6238's SHA-1 key "12345678901234567890" in Base32; at T = 59 the 8-digit code is 94287082.
const QString rfcSecret = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");

// Builds an equal entry on each call, which the favourite test relies on when it compares a
// request with a fresh sample.
VaultEntry sampleEntry()
{
    VaultEntry entry = TestEntries::make(QStringLiteral("GitHub"), 1'700'000'000, TestEntries::idNumber(1));
    entry.username = QStringLiteral("octocat");
    entry.password = QStringLiteral("s3cret-Pass");
    entry.url = QStringLiteral("github.com");
    entry.totpSecret = rfcSecret;
    return entry;
}

// A detail screen on a hand-driven clock and scheduler, copying to a stub clipboard.
struct Screen
{
    // Second 59 is the last of the period from 30 to 59, so one more second brings a new code. The
    // clock, scheduler and clipboard are declared before the model because it uses them and must
    // be destroyed first.
    ManagerFixture::FixedClock clock {59};
    ManualScheduler scheduler;
    StubClipboard clipboard;
    std::unique_ptr<EntryDetailModel> model;

    explicit Screen(const VaultEntry &entry = sampleEntry())
        : model(std::make_unique<EntryDetailModel>(entry, clock, scheduler))
    {
        model->setClipboard(&clipboard);
    }
};
} // namespace

class tst_EntryDetailModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void masking_data();
    void masking();
    void revealShowsThePasswordAndCopyAlwaysCopiesIt();
    void formatTOTP_data();
    void formatTOTP();
    void liveCodeFollowsTheClock();
    void urgentFromFiveSeconds_data();
    void urgentFromFiveSeconds();
    void secretWithoutCodeShowsDashes();
    void webAddressRule_data();
    void webAddressRule();
    void anAddressNothingCanOpenSaysSo();
    void copyConfirmationRaceOfTwoFields();
    void datesComparedAtWholeSeconds_data();
    void datesComparedAtWholeSeconds();
    void deleteNeedsConfirmation();
    void favouriteAsksForAnUpdateOnly();
    void editSheetSavesThroughUpdate();
    void clockStopsWithTheScreen();
};

void tst_EntryDetailModel::initTestCase()
{
    // Fixes the locale before any test runs, so that text formatted with the default locale
    // doesn't depend on the machine.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

void tst_EntryDetailModel::masking_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("bullets");
    // The bullets stop at 18, so a longer password doesn't show its length.
    QTest::newRow("25 characters") << QString(25, u'x') << 18;
    QTest::newRow("5 characters") << QStringLiteral("abcde") << 5;
    QTest::newRow("18 characters") << QString(18, u'x') << 18;
    QTest::newRow("empty") << QString() << 0;
    // Two accented letters, an emoji and a Chinese character make 4 bullets, although they take 2
    // + 2 + 2 + 1 = 7 UTF-16 units.
    QTest::newRow("user-perceived characters, not code units") << QStringLiteral("e\u0301e\u0301😀密") << 4;
}

void tst_EntryDetailModel::masking()
{
    QFETCH(QString, password);
    QFETCH(int, bullets);
    QCOMPARE(EntryDetailModel::maskedPassword(password), QString(bullets, QChar(0x2022)));
}

void tst_EntryDetailModel::revealShowsThePasswordAndCopyAlwaysCopiesIt()
{
    Screen screen;
    EntryDetailModel &model = *screen.model;
    // One bullet for each of the 11 characters of s3cret-Pass, which is below the limit of 18.
    QCOMPARE(model.passwordText(), QString(11, QChar(0x2022)));
    QCOMPARE(model.revealIcon(), QStringLiteral("eye"));
    model.copy(QStringLiteral("password"));
    model.toggleReveal();
    QCOMPARE(model.passwordText(), QStringLiteral("s3cret-Pass"));
    QCOMPARE(model.revealIcon(), QStringLiteral("eye.slash"));
    model.copy(QStringLiteral("password"));
    QCOMPARE(screen.clipboard.copies.size(), 2);
    // The first copy was made while masked and the second while revealed. Both must carry the
    // plain password and the same 60 second delay, never the bullets.
    for (const auto &copy : screen.clipboard.copies) {
        QCOMPARE(copy.text, QStringLiteral("s3cret-Pass"));
        QCOMPARE(copy.seconds, 60.0);
    }
}

void tst_EntryDetailModel::formatTOTP_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("shown");
    // Only a text of exactly six characters is split into three and three. The dashes shown in
    // place of a code follow the same rule, and other lengths pass through unchanged.
    QTest::newRow("six digits") << QStringLiteral("287082") << QStringLiteral("287 082");
    QTest::newRow("no code") << QStringLiteral("------") << QStringLiteral("--- ---");
    QTest::newRow("eight digits") << QStringLiteral("94287082") << QStringLiteral("94287082");
    QTest::newRow("five digits") << QStringLiteral("12345") << QStringLiteral("12345");
    QTest::newRow("empty") << QString() << QString();
}

void tst_EntryDetailModel::formatTOTP()
{
    QFETCH(QString, code);
    QFETCH(QString, shown);
    QCOMPARE(EntryDetailModel::formatTOTP(code), shown);
}

void tst_EntryDetailModel::liveCodeFollowsTheClock()
{
    Screen screen;
    EntryDetailModel &model = *screen.model;
    QVERIFY(model.hasTotp());
    // The six-digit code is the end of the RFC's eight-digit one: 94287082 gives 287082. At 59 the
    // period has 30 − 59 mod 30 = 1 second left.
    QCOMPARE(model.totpCode(), QStringLiteral("287 082"));
    QCOMPARE(model.totpRemaining(), 1);

    // The next period (T = 60) brings the next code within one tick.
    QSignalSpy changed(&model, &EntryDetailModel::totpChanged);
    screen.clock.set(60);
    // Moving the clock alone changes nothing on screen; the code is worked out again on the tick.
    QCOMPARE(model.totpCode(), QStringLiteral("287 082"));
    screen.scheduler.tick();
    QCOMPARE(changed.size(), 1);
    QVERIFY(model.totpCode() != QStringLiteral("287 082"));
    // At 60 the remainder is 0, so a full 30 seconds are left and the progress is 30 / 30.
    QCOMPARE(model.totpRemaining(), 30);
    QCOMPARE(model.totpProgress(), 1.0);

    // Copying takes the code without its space.
    model.copy(QStringLiteral("totp"));
    QCOMPARE(screen.clipboard.copies.at(0).text, QString(model.totpCode()).remove(u' '));
    QCOMPARE(screen.clipboard.copies.at(0).text.size(), 6);
}

void tst_EntryDetailModel::urgentFromFiveSeconds_data()
{
    QTest::addColumn<double>("time");
    QTest::addColumn<int>("remaining");
    QTest::addColumn<bool>("urgent");
    // 1'750'000'000 mod 30 is 10, so this time lies 24 seconds into its period and leaves 6.
    QTest::newRow("6 seconds left") << 1'750'000'014.0 << 6 << false;
    QTest::newRow("5 seconds left") << 1'750'000'015.0 << 5 << true;
    // The fraction is dropped before the subtraction: 25.9 seconds into the period counts as 25
    // and leaves 5, not 4.
    QTest::newRow("5 seconds left, late in the second") << 1'750'000'015.9 << 5 << true;
    QTest::newRow("1 second left") << 1'750'000'019.0 << 1 << true;
    QTest::newRow("a new period") << 1'750'000'020.0 << 30 << false;
}

void tst_EntryDetailModel::urgentFromFiveSeconds()
{
    QFETCH(double, time);
    QFETCH(int, remaining);
    QFETCH(bool, urgent);
    Screen screen;
    screen.clock.set(time);
    screen.scheduler.tick();
    QCOMPARE(screen.model->totpRemaining(), remaining);
    QCOMPARE(screen.model->totpUrgent(), urgent);
    QCOMPARE(screen.model->totpProgress(), remaining / 30.0);
}

void tst_EntryDetailModel::secretWithoutCodeShowsDashes()
{
    VaultEntry entry = sampleEntry();
    // The digits 1, 8 and 9 are not in the Base32 alphabet, so no code can be made.
    entry.totpSecret = QStringLiteral("NOT BASE32 189");
    Screen screen(entry);
    // Whether the code row appears depends on a secret being stored, not on its being usable. The
    // countdown keeps running beside the dashes.
    QVERIFY(screen.model->hasTotp());
    QCOMPARE(screen.model->totpCode(), QStringLiteral("--- ---"));
    QCOMPARE(screen.model->totpRemaining(), 1);
    screen.model->copy(QStringLiteral("totp"));
    QCOMPARE(screen.clipboard.copies.at(0).text, QStringLiteral("------"));

    entry.totpSecret = QString();
    Screen empty(entry);
    QVERIFY(!empty.model->hasTotp());
}

void tst_EntryDetailModel::webAddressRule_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("opened"); // empty: no open button
    QTest::newRow("bare host") << QStringLiteral("github.com") << QStringLiteral("https://github.com");
    QTest::newRow("host and path") << QStringLiteral("example.com/login?next=1")
                                   << QStringLiteral("https://example.com/login?next=1");
    QTest::newRow("http kept") << QStringLiteral("http://intranet.local") << QStringLiteral("http://intranet.local");
    QTest::newRow("any scheme kept") << QStringLiteral("ftp://files.example.com")
                                     << QStringLiteral("ftp://files.example.com");
    // A space is not allowed in a host, so the address stays visible and can be copied but offers
    // nothing to open.
    QTest::newRow("does not parse") << QStringLiteral("exa mple.com") << QString();
}

void tst_EntryDetailModel::webAddressRule()
{
    QFETCH(QString, url);
    QFETCH(QString, opened);
    VaultEntry entry = sampleEntry();
    entry.url = url;
    Screen screen(entry);
    QList<QUrl> openedAddresses;
    // Stands in for the system browser and records what it is given. Returning true reports
    // success, so no failure text is expected below.
    screen.model->setAddressOpener([&](const QUrl &address) {
        openedAddresses.append(address);
        return true;
    });
    QVERIFY(screen.model->hasUrl());
    // The expected address also decides the button: an empty one means that opening is unavailable
    // and that calling it anyway does nothing.
    QCOMPARE(screen.model->canOpenWebAddress(), !opened.isEmpty());
    screen.model->openWebAddress();
    if (opened.isEmpty()) {
        QVERIFY(openedAddresses.isEmpty());
    } else {
        QCOMPARE(openedAddresses, QList<QUrl> {QUrl(opened)});
    }
    QCOMPARE(screen.model->openFailureText(), QString());
    // Copying takes the address as stored.
    screen.model->copy(QStringLiteral("url"));
    QCOMPARE(screen.clipboard.copies.at(0).text, url);
}

void tst_EntryDetailModel::anAddressNothingCanOpenSaysSo()
{
    Screen screen(sampleEntry());
    bool browserThere = false;
    // Captures the flag by reference, so the same opener can fail first and succeed later.
    screen.model->setAddressOpener([&](const QUrl &) { return browserThere; });
    QSignalSpy changed(screen.model.get(), &EntryDetailModel::openFailureTextChanged);
    QVERIFY(screen.model->canOpenWebAddress());

    screen.model->openWebAddress();
    QCOMPARE(screen.model->openFailureText(), QStringLiteral("无法打开网址：没有可用的浏览器"));
    screen.model->openWebAddress();
    // The second failure leaves the text as it was, so no further signal is sent. The later
    // success clears the text and makes it two.
    QCOMPARE(changed.size(), 1);

    browserThere = true;
    screen.model->openWebAddress();
    QCOMPARE(screen.model->openFailureText(), QString());
    QCOMPARE(changed.size(), 2);
}

void tst_EntryDetailModel::copyConfirmationRaceOfTwoFields()
{
    Screen screen;
    EntryDetailModel &model = *screen.model;
    const auto icon = [&](const char *field) {
        return model.copyIcons().value(QLatin1String(field)).toString();
    };
    const QString check = QStringLiteral("checkmark");
    const QString copyFace = QStringLiteral("doc.on.doc");

    model.copy(QStringLiteral("username"));
    QCOMPARE(model.copiedField(), QStringLiteral("username"));
    QCOMPARE(icon("username"), check);
    model.copy(QStringLiteral("password"));
    QCOMPARE(model.copiedField(), QStringLiteral("password"));
    QCOMPARE(icon("username"), copyFace);
    QCOMPARE(icon("password"), check);
    // Copying a second field doesn't cancel the first field's reset, so both are pending. Each
    // reset must therefore check that its own field is still the confirmed one before clearing it.
    QCOMPARE(screen.scheduler.delayed().size(), 2);
    QCOMPARE(screen.scheduler.delayed().at(0).delay, std::chrono::milliseconds(1500));

    // The user name's reset comes first and leaves the password's confirmation alone.
    screen.scheduler.fire(0);
    QCOMPARE(model.copiedField(), QStringLiteral("password"));
    QCOMPARE(icon("password"), check);
    // The password's own reset clears it.
    screen.scheduler.fire(0);
    QCOMPARE(model.copiedField(), QString());
    QCOMPARE(icon("password"), copyFace);

    QCOMPARE(screen.clipboard.copies.size(), 2);
    QCOMPARE(screen.clipboard.copies.at(0).text, QStringLiteral("octocat"));
    QCOMPARE(screen.clipboard.copies.at(0).seconds, 60.0);
}

void tst_EntryDetailModel::datesComparedAtWholeSeconds_data()
{
    QTest::addColumn<double>("created");
    QTest::addColumn<double>("updated");
    QTest::addColumn<bool>("updatedLine");
    QTest::newRow("never edited") << 1'750'000'000.0 << 1'750'000'000.0 << false;
    // Both times fall in second 1'750'000'000, so the entry counts as never edited although the
    // raw values differ by half a second.
    QTest::newRow("stamped a fraction apart") << 1'750'000'000.1 << 1'750'000'000.6 << false;
    QTest::newRow("edited a second later") << 1'750'000'000.0 << 1'750'000'001.0 << true;
    QTest::newRow("edited days later") << 1'750'000'000.0 << 1'750'300'000.0 << true;
}

void tst_EntryDetailModel::datesComparedAtWholeSeconds()
{
    QFETCH(double, created);
    QFETCH(double, updated);
    QFETCH(bool, updatedLine);
    VaultEntry entry = sampleEntry();
    entry.createdAt = Timestamp::fromSeconds(created);
    entry.updatedAt = Timestamp::fromSeconds(updated);
    Screen screen(entry);
    // The test times lie in the middle of June 2025, so the year is the same in every time zone.
    QVERIFY(screen.model->createdLine().startsWith(QStringLiteral("创建于 2025")));
    QCOMPARE(screen.model->hasUpdatedLine(), updatedLine);
    // Compares two booleans: the prefix must be there when an update line is expected and missing
    // when it isn't.
    QCOMPARE(screen.model->updatedLine().startsWith(QStringLiteral("更新于 2025")), updatedLine);
}

void tst_EntryDetailModel::deleteNeedsConfirmation()
{
    Screen screen;
    EntryDetailModel &model = *screen.model;
    QSignalSpy deleted(&model, &EntryDetailModel::deleteRequested);
    QCOMPARE(model.labels().deleteConfirmTitle, QStringLiteral("删除这条密码？"));
    QCOMPARE(model.deleteConfirmMessage(), QStringLiteral("「GitHub」将被删除。此操作会同步到所有设备。"));

    model.requestDelete();
    QVERIFY(model.showingDeleteConfirm());
    model.cancelDelete();
    QVERIFY(!model.showingDeleteConfirm());
    // Confirming counts only while the dialog is open, so a stray call after cancelling must not
    // delete.
    model.confirmDelete(); // no dialog open
    QCOMPARE(deleted.size(), 0);

    model.requestDelete();
    model.confirmDelete();
    // The first confirmation closes the dialog, so a double click asks for one deletion and not
    // two.
    model.confirmDelete();
    QCOMPARE(deleted.size(), 1);
    QVERIFY(!model.showingDeleteConfirm());
}

void tst_EntryDetailModel::favouriteAsksForAnUpdateOnly()
{
    Screen screen;
    EntryDetailModel &model = *screen.model;
    QSignalSpy updates(&model, &EntryDetailModel::updateRequested);
    QCOMPARE(model.favoriteIcon(), QStringLiteral("star"));
    model.toggleFavorite();
    QCOMPARE(updates.size(), 1);
    VaultEntry expected = sampleEntry();
    expected.isFavorite = true;
    const VaultEntry requested = updates.at(0).at(0).value<VaultEntry>();
    // Comparing the whole entry shows that the request changes the favourite flag and leaves the
    // other compared fields alone.
    QVERIFY(requested == expected);
    // The star follows the stored entry, not the request.
    QCOMPARE(model.favoriteIcon(), QStringLiteral("star"));
    // Plays the part of the owner that stores the request and hands the entry back.
    model.setEntry(requested);
    QCOMPARE(model.favoriteIcon(), QStringLiteral("star.fill"));
}

void tst_EntryDetailModel::editSheetSavesThroughUpdate()
{
    Screen screen;
    EntryDetailModel &model = *screen.model;
    QSignalSpy updates(&model, &EntryDetailModel::updateRequested);
    model.edit();
    QVERIFY(model.showingEdit());
    // The sheet is fetched after edit() has opened it and isn't used again once save() has closed
    // it.
    EntryEditModel *sheet = model.editSheet();
    QCOMPARE(sheet->title(), QStringLiteral("GitHub"));
    sheet->setTitle(QStringLiteral("GitHub Enterprise"));
    sheet->save();
    // Saving closes the sheet and passes the edited entry on through the same signal as the
    // favourite button.
    QVERIFY(!model.showingEdit());
    QCOMPARE(updates.size(), 1);
    QCOMPARE(updates.at(0).at(0).value<VaultEntry>().title, QStringLiteral("GitHub Enterprise"));
}

void tst_EntryDetailModel::clockStopsWithTheScreen()
{
    Screen screen;
    QCOMPARE(screen.scheduler.liveRepeatingCount(), 1);
    // Leaves a delayed reset pending, so that the model is destroyed with both repeating and
    // one-off work outstanding.
    screen.model->copy(QStringLiteral("username"));
    screen.model.reset();
    QCOMPARE(screen.scheduler.liveRepeatingCount(), 0);
    // The pending reset of the confirmation no longer runs.
    screen.scheduler.fire(0);
    screen.scheduler.tick();
}

// Runs with a core application and no GUI, which is enough because the model is tested without a
// window.
QTEST_GUILESS_MAIN(tst_EntryDetailModel)
#include "tst_EntryDetailModel.moc"
