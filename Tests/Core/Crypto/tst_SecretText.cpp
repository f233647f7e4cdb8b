#include "Crypto/SecretText.h"
#include "Models/VaultEntry.h"

#include <QTest>

#include <functional>
#include <optional>

namespace {
// Text made at run time, as decrypted or typed text is (a literal lives in read-only memory).
QString runtimeText(const char *text)
{
    return QString::fromUtf8(text);
}

bool allZero(const QChar *characters, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i) {
        if (!characters[i].isNull())
            return false;
    }
    return true;
}
} // namespace

class tst_SecretText : public QObject
{
    Q_OBJECT

private slots:
    void releasingNeverWipesTextStillInUse_data();
    void releasingNeverWipesTextStillInUse();
    void wipingReachesSharedCopiesAndTheWholeAllocation();
    void literalsAreLeftAlone();
    void secretTextWipesWhatItHandedOut();
};

// An entry or a screen's secret that shares its characters with a string someone else still uses
// (the open vault's copy, a caller's variable) goes away or is replaced: that string keeps its text.
void tst_SecretText::releasingNeverWipesTextStillInUse_data()
{
    using Operation = std::function<void(const QString &inUse)>;
    QTest::addColumn<Operation>("operation");

    QTest::newRow("entry destroyed") << Operation([](const QString &inUse) {
        VaultEntry entry;
        entry.password = inUse;
        entry.notes = inUse;
    });
    QTest::newRow("entry copied over") << Operation([](const QString &inUse) {
        VaultEntry entry;
        entry.password = inUse;
        entry.totpSecret = inUse;
        const VaultEntry other;
        entry = other;
    });
    QTest::newRow("entry moved over, its one-time secret dropped") << Operation([](const QString &inUse) {
        VaultEntry entry;
        entry.password = inUse;
        entry.totpSecret = inUse;
        entry = VaultEntry();
        QVERIFY(!entry.totpSecret);
    });
    QTest::newRow("entry moved out and the source destroyed") << Operation([](const QString &inUse) {
        VaultEntry kept;
        {
            VaultEntry entry;
            entry.password = inUse;
            kept = std::move(entry);
        }
        QCOMPARE(kept.password, inUse);
    });
    QTest::newRow("secret text replaced") << Operation([](const QString &inUse) {
        SecretText secret;
        secret.assign(inUse);
        secret.assign(runtimeText("something else"));
    });
    QTest::newRow("secret text destroyed") << Operation([](const QString &inUse) {
        SecretText secret;
        secret.assign(inUse);
    });
    QTest::newRow("sole-owner wipe of a shared copy") << Operation([](const QString &inUse) {
        QString copy = inUse;
        wipeIfSoleOwner(copy);
        QVERIFY(copy.isEmpty());
    });
}

void tst_SecretText::releasingNeverWipesTextStillInUse()
{
    QFETCH(std::function<void(const QString &)>, operation);
    const QString inUse = runtimeText("correct horse battery");
    operation(inUse);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(inUse, QStringLiteral("correct horse battery"));
}

void tst_SecretText::wipingReachesSharedCopiesAndTheWholeAllocation()
{
    // A password shortened after it was typed still holds its old tail beyond its size.
    QString typed = runtimeText("hunter22-and-more");
    typed.chop(9);
    const QString shared = typed;
    const qsizetype capacity = shared.capacity();
    QVERIFY(capacity >= 17);
    wipeText(typed);
    QVERIFY(typed.isEmpty());
    QCOMPARE(shared.size(), 8);
    QVERIFY(allZero(shared.constData(), capacity));

    QByteArray bytes = runtimeText("secret bytes").toUtf8();
    const QByteArray sharedBytes = bytes;
    wipeText(bytes);
    QVERIFY(sharedBytes.count('\0') == sharedBytes.size());
}

void tst_SecretText::literalsAreLeftAlone()
{
    QString literal = QStringLiteral("not ours to overwrite");
    const QString copy = literal;
    wipeText(literal);
    QVERIFY(literal.isEmpty());
    QCOMPARE(copy, QStringLiteral("not ours to overwrite"));

    SecretText secret;
    secret.assign(copy);
    secret.clear();
    QCOMPARE(copy, QStringLiteral("not ours to overwrite"));
}

void tst_SecretText::secretTextWipesWhatItHandedOut()
{
    // A screen hands its text to the view; once the screen wipes it, the view's copy is blank too.
    SecretText secret;
    secret.assign(runtimeText("typed then cancelled"));
    const QString handedOut = secret.text();
    secret.clear();
    QVERIFY(secret.isEmpty());
    QCOMPARE(handedOut.size(), 20);
    QVERIFY(allZero(handedOut.constData(), handedOut.size()));
}

QTEST_APPLESS_MAIN(tst_SecretText)

#include "tst_SecretText.moc"
