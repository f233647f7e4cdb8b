/*
 * Puts text on the application's clipboard through Clipboard and checks what is left there when
 * the delay ends. Each copy leads to one autoClearFinished signal, whose bool says whether the
 * text was still ours and was emptied (true) or had been replaced and was left alone (false). The
 * delays run in real time, so a test spies on the signal before it copies and then lets the event
 * loop run until the signal comes.
 */
#include "Platform/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

// The system clipboard of the offscreen platform, as the application sees it.
class tst_Clipboard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void aCopyIsMarkedAsSecretAndClearedAfterItsDelay();
    void somethingCopiedMeanwhileIsLeftAlone();
    void theSecondOfTwoCopiesLastsUntilItsOwnDelay();
    void aNegativeOrNonFiniteDelayClearsAtOnce_data();
    void aNegativeOrNonFiniteDelayClearsAtOnce();
    void clearIfOwnedClearsOnlyOurCopy();

private:
    QClipboard *system() const { return QGuiApplication::clipboard(); }
    QString text() const { return system()->text(QClipboard::Clipboard); }
};

void tst_Clipboard::init()
{
    // QTest calls init() before each test function. The clipboard is shared by the whole process,
    // so text left by one test would otherwise still be there in the next.
    system()->clear();
}

void tst_Clipboard::aCopyIsMarkedAsSecretAndClearedAfterItsDelay()
{
    Clipboard clipboard(system());
    QSignalSpy finished(&clipboard, &Clipboard::autoClearFinished);

    clipboard.copy(QStringLiteral("correct horse"), 0.2);
    QCOMPARE(text(), QStringLiteral("correct horse"));
    const QMimeData *data = system()->mimeData(QClipboard::Clipboard);
    QVERIFY(data);
    // Clipboard managers that know this hint, such as KDE's, keep the entry out of their history.
    QCOMPARE(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));

    // Returns as soon as the signal comes, about 0.2 s after the copy; the 10 s are only the limit
    // for a slow machine.
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.constFirst().constFirst().toBool(), true);
    QCOMPARE(text(), QString());
}

void tst_Clipboard::somethingCopiedMeanwhileIsLeftAlone()
{
    Clipboard clipboard(system());
    QSignalSpy finished(&clipboard, &Clipboard::autoClearFinished);

    clipboard.copy(QStringLiteral("s3cret"), 0.2);
    system()->setText(QStringLiteral("copied elsewhere")); // as another application would

    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.constFirst().constFirst().toBool(), false);
    QCOMPARE(text(), QStringLiteral("copied elsewhere"));
}

void tst_Clipboard::theSecondOfTwoCopiesLastsUntilItsOwnDelay()
{
    Clipboard clipboard(system());
    QSignalSpy finished(&clipboard, &Clipboard::autoClearFinished);

    // The delays overlap: at 0.1 s the clipboard holds "second", so the first signal says false
    // and the text stays; at 1.0 s the second signal says true and the text goes.
    clipboard.copy(QStringLiteral("first"), 0.1);
    clipboard.copy(QStringLiteral("second"), 1.0);

    QVERIFY(finished.wait(10000)); // the first copy's delay ends
    QCOMPARE(finished.constLast().constFirst().toBool(), false);
    QCOMPARE(text(), QStringLiteral("second"));

    // Counts signals instead of calling wait() again, which would miss a second signal that had
    // already arrived.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10000); // then the second's
    QCOMPARE(finished.constLast().constFirst().toBool(), true);
    QCOMPARE(text(), QString());
}

void tst_Clipboard::aNegativeOrNonFiniteDelayClearsAtOnce_data()
{
    QTest::addColumn<double>("delay");
    QTest::newRow("negative") << -5.0;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
    QTest::newRow("minus infinite") << -std::numeric_limits<double>::infinity();
}

void tst_Clipboard::aNegativeOrNonFiniteDelayClearsAtOnce()
{
    QFETCH(double, delay);
    Clipboard clipboard(system());
    QSignalSpy finished(&clipboard, &Clipboard::autoClearFinished);

    clipboard.copy(QStringLiteral("secret"), delay);

    // "At once" is the next turn of the event loop, well before any real delay.
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.constFirst().constFirst().toBool(), true);
    QCOMPARE(text(), QString());
}

void tst_Clipboard::clearIfOwnedClearsOnlyOurCopy()
{
    Clipboard clipboard(system());

    // The 60 seconds are far longer than the test, so only clearIfOwned() can have emptied the
    // clipboard.
    clipboard.copy(QStringLiteral("ours"), 60);
    clipboard.clearIfOwned();
    QCOMPARE(text(), QString());

    clipboard.copy(QStringLiteral("ours again"), 60);
    system()->setText(QStringLiteral("theirs"));
    clipboard.clearIfOwned();
    QCOMPARE(text(), QStringLiteral("theirs"));
}

QTEST_MAIN(tst_Clipboard)
#include "tst_Clipboard.moc"
