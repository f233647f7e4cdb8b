#include "AppFixture.h"
#include "Crypto/SecretText.h"
#include "Models/UuidText.h"
#include "Platform/Clipboard.h"
#include "Platform/FreedMemoryFilling.h"
#include "QuickDriver.h"
#include "TestEntries.h"
#include "Views/Root/RootModel.h"
#include "Views/Vault/EntryDetailModel.h"
#include "Views/Vault/EntryEditModel.h"
#include "Views/Vault/VaultHomeModel.h"

#include <QGuiApplication>
#include <QQmlExtensionPlugin>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

Q_IMPORT_QML_PLUGIN(VellumorPlugin)

using namespace QuickDriver;

namespace {
// Reads every readable mapping of this process through /proc/self/mem and counts where a secret's
// UTF-8 or UTF-16 form occurs. The secrets are made at run time in a mapping of their own, and the
// read buffer is another one; both are left out, so that every hit is a copy the program made.
class MemoryScan
{
public:
    static constexpr int secretLength = 24;
    static constexpr int maximumSecrets = 4;

    MemoryScan()
    {
        m_secrets = static_cast<char *>(map(secretsSize));
        m_buffer = static_cast<char *>(map(bufferSize));
    }
    ~MemoryScan()
    {
        std::memset(m_secrets, 0, secretsSize);
        munmap(m_secrets, secretsSize);
        munmap(m_buffer, bufferSize);
    }
    MemoryScan(const MemoryScan &) = delete;
    MemoryScan &operator=(const MemoryScan &) = delete;

    // A new random secret of letters and digits; returns its index.
    int makeSecret()
    {
        static constexpr char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
        const int index = m_count++;
        char *utf8 = utf8At(index);
        for (int i = 0; i < secretLength; ++i)
            utf8[i] = alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)];
        char *utf16 = utf16At(index);
        for (int i = 0; i < secretLength; ++i) {
            utf16[2 * i] = utf8[i];
            utf16[2 * i + 1] = 0;
        }
        return index;
    }

    // The secret as a string; the caller wipes it (wipeText) when done.
    QString text(int index) const { return QString::fromLatin1(utf8At(index), secretLength); }

    struct Hits
    {
        int utf8 = 0;
        int utf16 = 0;
        QStringList places; // mapping and offset of each copy, for the failure message
    };
    Hits count(int index) const
    {
        Hits hits;
        const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            qFatal("cannot open /proc/self/mem");
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            std::istringstream fields(line);
            std::string range, permissions, offset, device, inode, path;
            fields >> range >> permissions >> offset >> device >> inode;
            std::getline(fields, path);
            if (permissions.empty() || permissions[0] != 'r' || path.find("[vvar") != std::string::npos
                || path.find("[vsyscall]") != std::string::npos)
                continue;
            const auto dash = range.find('-');
            const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
            const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
            path.erase(0, path.find_first_not_of(' '));
            const QString mapping = QString::fromStdString(path.empty() ? "anonymous" : path);
            // The kernel may merge the scan's own mappings with a neighbour: only their bytes are left out.
            std::uintptr_t from = start;
            std::array skipped {std::pair(address(m_secrets), secretsSize), std::pair(address(m_buffer), bufferSize)};
            std::sort(skipped.begin(), skipped.end());
            for (const auto &[skipStart, skipSize] : skipped) {
                if (skipStart >= from && skipStart + skipSize <= end) {
                    scanRange(fd, from, skipStart, start, index, mapping, hits);
                    from = skipStart + skipSize;
                }
            }
            scanRange(fd, from, end, start, index, mapping, hits);
        }
        ::close(fd);
        return hits;
    }

private:
    static constexpr std::size_t secretsSize = 4096;
    static constexpr std::size_t bufferSize = 1 << 20;
    static constexpr std::size_t overlap = 2 * secretLength;

    static void *map(std::size_t size)
    {
        void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            qFatal("mmap failed");
        return memory;
    }
    static std::uintptr_t address(const void *pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }
    char *utf8At(int index) const { return m_secrets + index * 3 * secretLength; }
    char *utf16At(int index) const { return utf8At(index) + secretLength; }

    void scanRange(int fd, std::uintptr_t start, std::uintptr_t end, std::uintptr_t mappingStart, int index,
                   const QString &mapping, Hits &hits) const
    {
        for (std::uintptr_t at = start; at < end;) {
            const std::size_t wanted = std::min<std::size_t>(bufferSize, end - at);
            const ssize_t got = pread(fd, m_buffer, wanted, off_t(at));
            if (got <= 0)
                return; // an unreadable stretch (a guard page) ends this mapping
            const auto place = [&](std::size_t offset) {
                hits.places.append(QStringLiteral("%1+0x%2").arg(mapping).arg(at - mappingStart + offset, 0, 16));
            };
            hits.utf8 += occurrences(std::size_t(got), utf8At(index), secretLength, place);
            hits.utf16 += occurrences(std::size_t(got), utf16At(index), 2 * secretLength, place);
            if (std::size_t(got) < wanted || at + std::size_t(got) >= end)
                return;
            at += std::size_t(got) - overlap; // a copy across two reads is found once
        }
    }
    int occurrences(std::size_t length, const char *needle, std::size_t needleLength,
                    const std::function<void(std::size_t)> &place) const
    {
        int found = 0;
        const char *from = m_buffer;
        const char *const limit = m_buffer + length;
        while (const void *hit = memmem(from, std::size_t(limit - from), needle, needleLength)) {
            const char *position = static_cast<const char *>(hit);
            // A hit inside the overlap is counted by the next read.
            if (std::size_t(position - m_buffer) + overlap < length || length < bufferSize) {
                ++found;
                place(std::size_t(position - m_buffer));
            }
            from = position + 1;
        }
        return found;
    }

    char *m_secrets = nullptr;
    char *m_buffer = nullptr;
    int m_count = 0;
};
// The text input inside a field component (the item itself when it is one).
QQuickItem *textInputIn(QQuickItem *item)
{
    if (!item || item->inherits("QQuickTextInput"))
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = textInputIn(child))
            return found;
    }
    return nullptr;
}

// Whether this process runs with freed memory filled (see main); GLIBC_TUNABLES set to turn it off stays.
bool freedMemoryFilled()
{
    return !qEnvironmentVariable("GLIBC_TUNABLES").contains(QStringLiteral("glibc.malloc.perturb=0"));
}
} // namespace

// The whole window offscreen over two real vaults (a real one and a decoy, each with one entry): a
// password typed into the lock screen opens one, its entry's password is revealed and copied, and
// after locking no copy of the master password, of the entry's password or of text typed into a
// sheet and cancelled is left in the process's memory, in UTF-8 or UTF-16.
class tst_SecretsAfterLock : public QObject
{
    Q_OBJECT

private slots:
    void nothingOutlivesTheLock_data();
    void nothingOutlivesTheLock();
};

void tst_SecretsAfterLock::nothingOutlivesTheLock_data()
{
    QTest::addColumn<bool>("openDecoy");
    QTest::addColumn<bool>("reveal"); // the entry's password drawn on screen, besides copied
    QTest::addColumn<QString>("cancelledSheet"); // a sheet a third secret is typed into and then left
    // The toolkit itself copies a secret (drawing it; a field's own buffers while it is typed in or
    // edited, except the lock screen's, whose text is taken out on submit) and frees those copies
    // without overwriting them: only the filling of freed memory clears them.
    QTest::addColumn<bool>("toolkitCopies");

    QTest::newRow("real vault, revealed and copied") << false << true << QString() << true;
    QTest::newRow("decoy vault, revealed and copied") << true << true << QString() << true;
    QTest::newRow("real vault, copied") << false << false << QString() << false;
    QTest::newRow("decoy vault, copied") << true << false << QString() << false;
    QTest::newRow("edit sheet typed and cancelled") << false << false << QStringLiteral("edit") << true;
    QTest::newRow("change password typed and cancelled") << false << false << QStringLiteral("changePassword") << true;
}

void tst_SecretsAfterLock::nothingOutlivesTheLock()
{
    QFETCH(bool, openDecoy);
    QFETCH(bool, reveal);
    QFETCH(QString, cancelledSheet);
    QFETCH(bool, toolkitCopies);
    if (toolkitCopies && !freedMemoryFilled())
        QSKIP("the toolkit's own copies are cleared only with freed memory filled");

    MemoryScan scan;
    const int realMaster = scan.makeSecret();
    const int decoyMaster = scan.makeSecret();
    const int realEntryPassword = scan.makeSecret();
    const int decoyEntryPassword = scan.makeSecret();
    const int typedInSheet = scan.makeSecret();
    const int master = openDecoy ? decoyMaster : realMaster;
    const int entryPassword = openDecoy ? decoyEntryPassword : realEntryPassword;

    AppFixture fixture;
    const QUuid entryID = TestEntries::idNumber(7);
    for (const auto &[masterIndex, entryIndex] :
         {std::pair(realMaster, realEntryPassword), std::pair(decoyMaster, decoyEntryPassword)}) {
        VaultEntry entry = TestEntries::make(QStringLiteral("Mail"), 1'700'000'000, entryID);
        entry.password = scan.text(entryIndex);
        QString password = scan.text(masterIndex);
        fixture.addQuickVault(password, {entry});
        wipeText(password);
        wipeText(entry.password);
    }
    Clipboard clipboard(QGuiApplication::clipboard());
    auto environment = fixture.environment();
    environment.clipboard = &clipboard;
    RootModel rootModel(fixture.start(environment));
    QQmlApplicationEngine engine;
    QQuickWindow *window = load(engine, QStringLiteral("Views/Root/Main.qml"),
                                {{QStringLiteral("model"), QVariant::fromValue(&rootModel)}});
    QVERIFY(waitForWindow(window));
    QQuickItem *content = window->contentItem();

    // The master password typed into the lock screen: the scan sees it there.
    QQuickItem *field = waitFor(content, QStringLiteral("密码"));
    QVERIFY(field);
    QString typing = scan.text(master);
    type(field, typing);
    wipeText(typing);
    QVERIFY(scan.count(master).utf16 > 0);
    pressReturn(window);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.manager().phase(), VaultManager::Phase::unlocked, 30000);

    // The entry's password revealed on screen and copied, through the screen models.
    QQuickItem *homeView = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((homeView = findByObjectName(content, QStringLiteral("vaultHomeView"))), 15000);
    auto *home = homeView->property("model").value<VaultHomeModel *>();
    QVERIFY(home);
    home->select(UuidText::canonical(entryID));
    QTRY_VERIFY(home->detail());
    if (reveal)
        home->detail()->toggleReveal();
    home->detail()->copy(QStringLiteral("password"));
    if (reveal) {
        QSignalSpy frames(window, &QQuickWindow::frameSwapped);
        QVERIFY(frames.wait(10000));
        QVERIFY(scan.count(entryPassword).utf16 > 0);
    }

    // A new password typed into a sheet, which is then left without saving.
    if (!cancelledSheet.isEmpty()) {
        QStringList fields;
        if (cancelledSheet == u"edit") {
            home->detail()->edit();
            fields = {QStringLiteral("passwordField")};
        } else {
            home->openSettings();
            QQuickItem *row = nullptr;
            QTRY_VERIFY((row = findByObjectName(content, QStringLiteral("changePasswordRow"))));
            click(row);
            fields = {QStringLiteral("newPasswordField"), QStringLiteral("confirmField")};
        }
        for (const QString &name : std::as_const(fields)) {
            QQuickItem *input = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((input = textInputIn(findByObjectName(content, name))), 10000);
            QTRY_VERIFY(input->isVisible() && input->window());
            QString typing = scan.text(typedInSheet);
            type(input, typing);
            wipeText(typing);
        }
        QVERIFY(scan.count(typedInSheet).utf16 > 0);
        if (cancelledSheet == u"edit")
            home->detail()->editSheet()->cancel();
        else
            home->closeSettings();
    }

    // The copy's delay ends (locking leaves the clipboard alone until then), the vault locks.
    clipboard.clearIfOwned();
    QSignalSpy released(&rootModel, &RootModel::screensReleased);
    fixture.manager().lock();
    QVERIFY(released.wait(10000));
    QVERIFY(!findByObjectName(content, QStringLiteral("vaultHomeView"))); // gone at once, no fade
    QCoreApplication::sendPostedEvents();
    engine.collectGarbage();

    QStringList left;
    for (const auto &[name, secret] : {std::pair("master password", master), std::pair("entry password", entryPassword),
                                       std::pair("text typed into the sheet", typedInSheet)}) {
        const MemoryScan::Hits hits = scan.count(secret);
        if (hits.utf8 > 0 || hits.utf16 > 0) {
            left.append(QStringLiteral("%1: %2 in UTF-8, %3 in UTF-16 at %4")
                            .arg(QLatin1String(name))
                            .arg(hits.utf8)
                            .arg(hits.utf16)
                            .arg(hits.places.join(QStringLiteral(", "))));
        }
    }
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral("; "))));
}

int main(int argc, char *argv[])
{
    // As the application does: the copies the toolkit frees without overwriting are filled then.
    FreedMemoryFilling::turnOn();
    prepareApplication();
    QGuiApplication app(argc, argv);
    tst_SecretsAfterLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SecretsAfterLock.moc"
