// Drives the real window and screens of the application in one process, for whole-session
// figures that a Google Benchmark loop cannot give:
//
//   vellumor-session large [ENTRIES]   a vault of ENTRIES (10,000) entries: unlock to a painted
//                                      list, frame costs while scrolling it and typing a search,
//                                      resident memory and the number of row delegates alive
//   vellumor-session soak [CYCLES]     CYCLES (500) rounds of unlock, open ten entries, edit one,
//                                      search, lock; resident memory along the way
//   vellumor-session screens [FOLDER]  PNGs of the lock screen, the vault home, an entry and the
//                                      settings sheet, to compare the backends
//
// Each prints "key value" lines for Bench/app-startup.sh to read. The window uses the backend the
// application would choose (or the one forced through the usual variables).
#include "AppFixture.h"
#include "Models/UuidText.h"
#include "Platform/AppFont.h"
#include "Platform/PaintingThreads.h"
#include "Platform/RendererChoice.h"
#include "Views/Lock/LockScreenModel.h"
#include "Views/Root/RootModel.h"
#include "Views/Vault/EntryDetailModel.h"
#include "Views/Vault/EntryEditModel.h"
#include "Views/Vault/VaultHomeModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QTextStream>

#include <algorithm>
#include <random>

Q_IMPORT_QML_PLUGIN(VellumorPlugin)

namespace {
const QString password = QStringLiteral("session-bench-password");

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').constFirst().toDouble() / 1024.0;
    }
    return -1;
}

QList<VaultEntry> sampleEntries(int count)
{
    std::mt19937 random(20250615); // the same vault on every run
    const QStringList services {QStringLiteral("GitHub"),   QStringLiteral("Gmail"),  QStringLiteral("微信"),
                                QStringLiteral("中国银行"), QStringLiteral("Steam"),  QStringLiteral("Café Rouge"),
                                QStringLiteral("Amazon"),   QStringLiteral("支付宝"), QStringLiteral("Dropbox")};
    QList<VaultEntry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        VaultEntry entry;
        entry.id = QUuid::createUuid();
        entry.title
            = QStringLiteral("%1 %2").arg(services[qsizetype(random() % std::uint32_t(services.size()))]).arg(i);
        entry.username = QStringLiteral("user.%1@example.com").arg(random() % 5000);
        entry.password = QStringLiteral("xK9#mP2$vL7&qR4!%1").arg(i);
        entry.url = QStringLiteral("https://login.site%1.example.com/").arg(i);
        entry.notes = i % 3 == 0 ? QStringLiteral("Recovery codes are in the safe.") : QString();
        if (i % 5 == 0)
            entry.totpSecret = QStringLiteral("JBSWY3DPEHPK3PXP");
        entry.isFavorite = i % 7 == 0;
        entries.append(entry);
    }
    return entries;
}

// Frame timing: a frame starts when the window takes its update request and ends when it is swapped.
class FrameClock : public QObject
{
public:
    explicit FrameClock(QQuickWindow *window)
        : m_window(window)
    {
        window->installEventFilter(this);
        connect(window, &QQuickWindow::frameSwapped, this, [this] {
            m_lastFrameNs = m_started ? m_clock.nsecsElapsed() - m_frameStartNs : 0;
            ++m_frames;
        });
        m_clock.start();
    }
    // Waits for the next frame after now; its rendering time in ms, or -1 when none came.
    double waitForFrame(int timeoutMs = 5000)
    {
        const int before = m_frames;
        m_window->update();
        if (!QTest::qWaitFor([&] { return m_frames > before; }, timeoutMs))
            return -1;
        return double(m_lastFrameNs) / 1e6;
    }
    qint64 nowNs() const { return m_clock.nsecsElapsed(); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest) {
            m_frameStartNs = m_clock.nsecsElapsed();
            m_started = true;
        }
        return false;
    }

private:
    QQuickWindow *m_window;
    QElapsedTimer m_clock;
    qint64 m_frameStartNs = 0;
    qint64 m_lastFrameNs = 0;
    bool m_started = false;
    int m_frames = 0;
};

template<typename T> T *liveModel(QQuickWindow *window)
{
    // A screen that is fading out keeps its model until it is gone; the newest one is on show.
    const QList<T *> models = window->findChildren<T *>();
    return models.isEmpty() ? nullptr : models.constLast();
}

QQuickItem *findItem(QQuickItem *root, const QString &objectName)
{
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == objectName && child->isVisible())
            return child;
        if (QQuickItem *found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

bool unlockThroughLockScreen(QQuickWindow *window)
{
    LockScreenModel *lock = nullptr;
    if (!QTest::qWaitFor([&] { return (lock = liveModel<LockScreenModel>(window)) != nullptr; }, 10000))
        return false;
    lock->setPassword(password);
    lock->unlock();
    return QTest::qWaitFor([&] { return liveModel<VaultHomeModel>(window) != nullptr; }, 30000);
}

// Waits until only one screen is left in the window (the previous one has faded out).
bool settle(QQuickWindow *window)
{
    return QTest::qWaitFor(
        [&] {
            return window->findChildren<LockScreenModel *>().size() + window->findChildren<VaultHomeModel *>().size()
                == 1;
        },
        15000);
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Window
{
    AppFixture fixture;
    std::unique_ptr<RootModel> root;
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;

    bool open(const QList<VaultEntry> &entries)
    {
        AppState::Environment environment = fixture.environment();
        environment.makeManager = {}; // the application's own manager
        fixture.addQuickVault(password, entries);
        auto created = AppState::create(std::move(environment));
        if (!created)
            return false;
        fixture.appState = std::move(*created);
        root = std::make_unique<RootModel>(*fixture.appState);
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(root.get())}});
        engine.load(QUrl(QStringLiteral("qrc:/Vellumor/Views/Root/Main.qml")));
        if (engine.rootObjects().isEmpty())
            return false;
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        return window && QTest::qWaitForWindowExposed(window);
    }
};

int large(int count)
{
    Window app;
    if (!app.open(sampleEntries(count)))
        return 1;
    FrameClock frames(app.window);
    frames.waitForFrame();
    settle(app.window);
    out() << "rss_locked_mib " << residentMiB() << Qt::endl;

    const qint64 start = frames.nowNs();
    if (!unlockThroughLockScreen(app.window))
        return 1;
    QQuickItem *list = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] { return (list = findItem(app.window->contentItem(), QStringLiteral("entryList"))) != nullptr; }, 10000);
    if (!shown || !QTest::qWaitFor([&] { return list->property("count").toInt() == count; }, 30000))
        return 1;
    frames.waitForFrame();
    out() << "unlock_to_list_ms " << double(frames.nowNs() - start) / 1e6 << Qt::endl;
    settle(app.window);
    frames.waitForFrame();
    QTest::qWait(500);
    out() << "rss_unlocked_mib " << residentMiB() << Qt::endl;

    // Scrolling: the view moves a few rows a frame, as a flick or a held arrow key does.
    auto delegatesAlive = [&] {
        const auto *content = list->property("contentItem").value<QQuickItem *>();
        return content ? content->childItems().size() : 0;
    };
    QList<double> scrollFrames;
    const double step = 45;
    for (int i = 0; i < 400; ++i) {
        const qint64 before = frames.nowNs();
        list->setProperty("contentY", list->property("contentY").toDouble() + step);
        const double setter = double(frames.nowNs() - before) / 1e6;
        const double frame = frames.waitForFrame();
        if (i >= 20) // the first frames fill the delegate pool
            scrollFrames.append(setter + frame);
    }
    out() << "scroll_frame_median_ms " << median(scrollFrames) << Qt::endl;
    out() << "scroll_frame_max_ms " << *std::max_element(scrollFrames.begin(), scrollFrames.end()) << Qt::endl;
    out() << "row_delegates_alive " << delegatesAlive() << Qt::endl;

    // Typing a search and deleting it again, one keystroke a frame.
    auto *home = liveModel<VaultHomeModel>(app.window);
    const QString word = QStringLiteral("gmail 12");
    QList<double> keystrokes;
    for (int round = 0; round < 3; ++round) {
        for (qsizetype n = 1; n <= word.size() * 2; ++n) {
            const qsizetype length = n <= word.size() ? n : word.size() * 2 - n;
            const qint64 before = frames.nowNs();
            home->setSearchText(word.first(length));
            const double setter = double(frames.nowNs() - before) / 1e6;
            keystrokes.append(setter + frames.waitForFrame());
        }
    }
    out() << "keystroke_median_ms " << median(keystrokes) << Qt::endl;
    out() << "keystroke_max_ms " << *std::max_element(keystrokes.begin(), keystrokes.end()) << Qt::endl;
    out() << "rss_after_scroll_and_search_mib " << residentMiB() << Qt::endl;
    return 0;
}

bool cycle(Window &app, FrameClock &frames, int round)
{
    // The next screen takes over while the previous one fades out, as it does for a user.
    if (!unlockThroughLockScreen(app.window)) {
        out() << "no vault screen after the unlock" << Qt::endl;
        return false;
    }
    auto *home = liveModel<VaultHomeModel>(app.window);
    const QList<VaultEntry> entries = home->filteredEntries();
    if (entries.isEmpty()) {
        out() << "an empty list after the unlock" << Qt::endl;
        return false;
    }
    // Ten entries opened one after another, each shown for a frame; every fifth has a one-time code.
    for (int i = 0; i < 10; ++i) {
        home->select(UuidText::canonical(entries[(round * 10 + i) % entries.size()].id));
        frames.waitForFrame();
    }
    // An edit of the last one through its sheet.
    if (EntryDetailModel *detail = home->detail()) {
        detail->edit();
        frames.waitForFrame();
        if (EntryEditModel *sheet = detail->editSheet()) {
            sheet->setNotes(QStringLiteral("Edited in round %1").arg(round));
            sheet->save();
        }
        frames.waitForFrame();
    }
    for (const QString &text : {QStringLiteral("g"), QStringLiteral("gi"), QStringLiteral("git"), QString()}) {
        home->setSearchText(text);
        frames.waitForFrame();
    }
    // The settings sheet, opened and closed.
    home->openSettings();
    frames.waitForFrame();
    frames.waitForFrame();
    home->closeSettings();
    frames.waitForFrame();
    app.fixture.appState->vaultManager()->lock();
    return QTest::qWaitFor([&] { return liveModel<LockScreenModel>(app.window) != nullptr; }, 10000)
        && settle(app.window);
}

int soak(int cycles)
{
    Window app;
    if (!app.open(sampleEntries(60)))
        return 1;
    FrameClock frames(app.window);
    frames.waitForFrame();
    const int warmUp = std::min(20, cycles / 5);
    double start = 0;
    for (int round = 0; round < warmUp + cycles; ++round) {
        if (!cycle(app, frames, round)) {
            out() << "failed_in_round " << round << Qt::endl;
            return 1;
        }
        if (round + 1 == warmUp) {
            start = residentMiB();
            out() << "rss_after_warmup_mib " << start << Qt::endl;
        } else if (round >= warmUp && (round + 1 - warmUp) % 100 == 0) {
            out() << "rss_after_" << (round + 1 - warmUp) << "_cycles_mib " << residentMiB() << Qt::endl;
        }
    }
    out() << "soak_cycles " << cycles << Qt::endl;
    out() << "soak_growth_mib " << residentMiB() - start << Qt::endl;
    return 0;
}
// Saves the lock screen, the vault home, an entry and the settings sheet as PNGs, to compare the
// two backends side by side.
int screens(const QString &folder)
{
    Window app;
    QList<VaultEntry> entries = sampleEntries(12);
    entries[0].title = QStringLiteral("GitHub");
    entries[0].totpSecret = QStringLiteral("JBSWY3DPEHPK3PXP");
    entries[0].isFavorite = true;
    if (!app.open(entries) || !QDir().mkpath(folder))
        return 1;
    FrameClock frames(app.window);
    const auto save = [&](const QString &name) {
        QTest::qWait(1500); // transitions and fades are over
        frames.waitForFrame();
        const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
        const bool saved = app.window->grabWindow().save(path);
        out() << "screen " << path << (saved ? "" : " (failed)") << Qt::endl;
        return saved;
    };
    if (!save(QStringLiteral("1-lock")) || !unlockThroughLockScreen(app.window) || !settle(app.window))
        return 1;
    auto *home = liveModel<VaultHomeModel>(app.window);
    if (!save(QStringLiteral("2-vault-home")))
        return 1;
    home->select(UuidText::canonical(entries[0].id));
    if (!save(QStringLiteral("3-entry")))
        return 1;
    home->openSettings();
    return save(QStringLiteral("4-settings")) ? 0 : 1;
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("VellumorBench"));
    QApplication::setApplicationName(QStringLiteral("VellumorBench"));
    const RendererChoice::Backend backend = RendererChoice::apply();
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    AppFont::apply();
    PaintingThreads::reserve();
    out() << "backend "
          << (backend == RendererChoice::Backend::software     ? "software"
                  : backend == RendererChoice::Backend::openGL ? "opengl"
                                                               : "qt-default")
          << Qt::endl;

    const QStringList arguments = QApplication::arguments();
    const QString mode = arguments.value(1);
    if (mode == u"large")
        return large(arguments.value(2, QStringLiteral("10000")).toInt());
    if (mode == u"soak")
        return soak(arguments.value(2, QStringLiteral("500")).toInt());
    if (mode == u"screens")
        return screens(arguments.value(2, QStringLiteral("screens")));
    QTextStream(stderr) << "usage: vellumor-session large [ENTRIES] | soak [CYCLES] | screens [FOLDER]\n";
    return 2;
}
