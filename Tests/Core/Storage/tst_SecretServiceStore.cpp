// Runs inside with-keyring.sh: a private session bus with a freshly unlocked gnome-keyring.
#include "Storage/SecretServiceStore.h"

#include <QProcess>
#include <QTest>

namespace {

// Runs this thread's event loop until the task completes, so a test can use a coroutine's result
// like that of an ordinary call. The task is taken by value and moved on because a QCoro task
// cannot be copied.
template<typename T> T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// The secret itself, or a marker that QCOMPARE shows when there is none or the lookup failed.
QByteArray lookedUp(SecretStore &store, const QString &service, const QString &account)
{
    // The result has two layers: the outer one holds a SecretStoreError when the lookup failed,
    // and the inner one is empty when the lookup worked but found no item. Both become readable
    // text, so a failed lookup cannot pass for "<absent>" in a comparison.
    const auto result = await(store.lookup(service, account));
    if (!result)
        return "<error " + QByteArray::number(int(result.error())) + ">";
    return *result ? (*result)->bytes : QByteArray("<absent>");
}

// What the system's own tool finds for these attributes (the secret), or nullopt when it finds nothing.
std::optional<QByteArray> secretToolLookup(const QString &service, const QString &account)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("service"), service, QStringLiteral("account"), account});
    // A tool that fails to start, takes over 30 seconds or exits with a non-zero code gives
    // nullopt, so the caller cannot tell these cases from a missing item.
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

// Returns the tool's listing of the items stored under a service, whatever their account. The
// result of the wait is not checked: if the tool fails, the text is empty or cut short, and the
// comparisons made on it fail.
QByteArray secretToolSearch(const QString &service)
{
    QProcess tool;
    // Both output channels are read as one text, so a line is found no matter which of the two the
    // tool prints it to.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"), service});
    tool.waitForFinished(30000);
    return tool.readAll();
}

} // namespace

class tst_SecretServiceStore : public QObject
{
    Q_OBJECT

private slots:
    void storeLookupReplaceRemove();
    void itemsAreKeptApartByServiceAndAccount();
    void secretsRoundTripExactly_data();
    void secretsRoundTripExactly();
    void itemLivesInTheSystemKeyringWithOnlyServiceAndAccount();
    void callsReturnBeforeTheServiceAnswers();
};

void tst_SecretServiceStore::storeLookupReplaceRemove()
{
    SecretServiceStore store;
    const QString service = QStringLiteral("Vellumor.test.cycle");
    const QString account = QStringLiteral("account");

    QCOMPARE(lookedUp(store, service, account), QByteArray("<absent>"));

    QVERIFY(await(store.store(service, account, "first")).has_value());
    QCOMPARE(lookedUp(store, service, account), QByteArray("first"));

    // A second store replaces the item instead of adding one next to it.
    QVERIFY(await(store.store(service, account, "second")).has_value());
    QCOMPARE(lookedUp(store, service, account), QByteArray("second"));
    // A lookup returns one secret even if two items match, so it cannot show a duplicate. The
    // listing has one label line per item, and counting those lines does.
    QCOMPARE(secretToolSearch(service).count("\nlabel = "), 1);

    QVERIFY(await(store.remove(service, account)).has_value());
    QCOMPARE(lookedUp(store, service, account), QByteArray("<absent>"));
    // Removing what is not there is no error.
    QVERIFY(await(store.remove(service, account)).has_value());
}

void tst_SecretServiceStore::itemsAreKeptApartByServiceAndAccount()
{
    SecretServiceStore store;
    const QString service = QStringLiteral("Vellumor.test.apart");
    const QString otherService = QStringLiteral("Vellumor.test.apart.other");
    // Two of the three items share the service and two share the account, so a store that ignored
    // either attribute would overwrite an item or return the wrong secret below.
    QVERIFY(await(store.store(service, QStringLiteral("a"), "service a")).has_value());
    QVERIFY(await(store.store(service, QStringLiteral("b"), "service b")).has_value());
    QVERIFY(await(store.store(otherService, QStringLiteral("a"), "other a")).has_value());

    QCOMPARE(lookedUp(store, service, QStringLiteral("a")), QByteArray("service a"));
    QCOMPARE(lookedUp(store, service, QStringLiteral("b")), QByteArray("service b"));
    QCOMPARE(lookedUp(store, otherService, QStringLiteral("a")), QByteArray("other a"));

    // The removed item has its service in common with one remaining item and its account with the
    // other, so a removal that matched on one attribute alone would take a second item with it.
    QVERIFY(await(store.remove(service, QStringLiteral("a"))).has_value());
    QCOMPARE(lookedUp(store, service, QStringLiteral("a")), QByteArray("<absent>"));
    QCOMPARE(lookedUp(store, service, QStringLiteral("b")), QByteArray("service b"));
    QCOMPARE(lookedUp(store, otherService, QStringLiteral("a")), QByteArray("other a"));
}

void tst_SecretServiceStore::secretsRoundTripExactly_data()
{
    QTest::addColumn<QByteArray>("secret");
    QTest::newRow("Chinese text") << QStringLiteral("令牌-密钥-🔑").toUtf8();
    // The length 7 has to be given: without it the array would end at the first NUL and be empty.
    QTest::newRow("binary with NUL bytes") << QByteArray("\x00\x01\xff\x00key", 7);
    QTest::newRow("256 bytes") << QByteArray(256, '\xa5');
}

void tst_SecretServiceStore::secretsRoundTripExactly()
{
    // The rows use one service and one account, and none removes its item, so from the second row
    // on the store also replaces a secret of another length.
    QFETCH(QByteArray, secret);
    SecretServiceStore store;
    const QString service = QStringLiteral("Vellumor.test.bytes");
    QVERIFY(await(store.store(service, QStringLiteral("account"), secret)).has_value());
    QCOMPARE(lookedUp(store, service, QStringLiteral("account")), QByteArray(secret));
}

void tst_SecretServiceStore::itemLivesInTheSystemKeyringWithOnlyServiceAndAccount()
{
    const QString service = QStringLiteral("Vellumor.test.visible");
    const QString account = QStringLiteral("sync-server-token");
    {
        // The store lives in its own block, so it is destroyed before the keyring is read back.
        SecretServiceStore store;
        QVERIFY(await(store.store(service, account, "visible-secret")).has_value());
    }
    // Read back by another program through the keyring, not through anything this process keeps.
    QCOMPARE(secretToolLookup(service, account), std::optional<QByteArray>("visible-secret"));

    const QByteArray listing = secretToolSearch(service);
    QList<QByteArray> attributes;
    for (const QByteArray &line : listing.split('\n')) {
        // For "attribute.account = x" the prefix takes 10 characters and the first blank is at
        // index 17, so mid(10, 7) yields "account".
        if (line.startsWith("attribute."))
            attributes.append(line.mid(10, line.indexOf(' ') - 10));
    }
    // Sorting makes the comparison independent of the order in which the tool lists the
    // attributes. A third attribute on the item would make the list longer and fail the test.
    std::sort(attributes.begin(), attributes.end());
    QCOMPARE(attributes, (QList<QByteArray> {"account", "service"}));
}

void tst_SecretServiceStore::callsReturnBeforeTheServiceAnswers()
{
    SecretServiceStore store;
    // The work runs on the store's worker thread; the task can only complete once this thread's event loop
    // runs, so a call never blocks its caller on D-Bus.
    QCoro::Task<std::expected<std::optional<SecretStore::Secret>, SecretStoreError>> lookup
        = store.lookup(QStringLiteral("Vellumor.test.async"), QStringLiteral("account"));
    QVERIFY(!lookup.isReady());
    const auto result = await(std::move(lookup));
    // Nothing was stored under this service, so success here means an answer without a secret, not
    // an error.
    QVERIFY(result.has_value());
}

QTEST_GUILESS_MAIN(tst_SecretServiceStore)
#include "tst_SecretServiceStore.moc"
