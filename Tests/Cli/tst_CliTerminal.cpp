/*
 * Drives the tool through a pseudo-terminal, because hidden typing, repeated prompts and Ctrl-C
 * can be tested only there. TerminalSession starts the child in its constructor and gathers its
 * output in one transcript; the tests alternate waitFor() and type() and then call finish() for
 * the exit status. Waiting for a prompt before typing is essential: text sent while echo is still
 * on would land in the transcript and fail the checks for secrets.
 */
#include "CliFixture.h"
#include "ManagerFixture.h"
#include "TestEntries.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

using namespace CliFixture;
using namespace Qt::StringLiterals;

namespace {
const QString password = u"terminal password"_s;

// vellumor-cli on a pseudo-terminal, typed at like a person would: wait for a prompt, then type.
class TerminalSession
{
public:
    explicit TerminalSession(const QStringList &arguments)
    {
        m_home.setAutoRemove(true);
        // Everything the child needs is built before the fork: after it, only exec.
        std::vector<QByteArray> argumentBytes {QByteArrayLiteral(VELLUMOR_CLI_PATH)};
        for (const QString &argument : arguments)
            argumentBytes.push_back(argument.toUtf8());
        // The environment is built from nothing, so the developer's own settings cannot affect the
        // child. The UTF-8 locale lets the Chinese prompts come out as the tests expect.
        std::vector<QByteArray> environmentBytes {"HOME=" + m_home.path().toUtf8(), "LC_ALL=C.UTF-8",
                                                  "PATH=/usr/bin:/bin"};
        // Sanitizer options must be handed on by name, or a sanitizer build of the tool would run
        // without them.
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (qEnvironmentVariableIsSet(name))
                environmentBytes.push_back(QByteArray(name) + '=' + qgetenv(name));
        }
        // The pointers lead into the byte arrays above, which must stay alive and unchanged until
        // execve(). Both lists need a closing null pointer.
        std::vector<char *> argv;
        for (QByteArray &bytes : argumentBytes)
            argv.push_back(bytes.data());
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (QByteArray &bytes : environmentBytes)
            envp.push_back(bytes.data());
        envp.push_back(nullptr);

        // Makes the new terminal the child's controlling terminal, which is why a typed Ctrl-C
        // reaches it as a signal. Returns 0 in the child and -1 on failure, which started()
        // reports.
        m_pid = ::forkpty(&m_master, nullptr, nullptr, nullptr);
        // execve() comes back only when it fails. _exit() then ends the child without running
        // destructors or flushing buffers copied from the test; 127 is the shell's code for a
        // command that could not be run.
        if (m_pid == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~TerminalSession()
    {
        // Skipped once finish() has collected the child, since its process ID may by then belong
        // to another process. Otherwise waitpid() follows the kill so that no zombie remains.
        if (m_pid > 0 && !m_finished) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            ::close(m_master);
    }
    // A copy would kill the same child and close the same descriptor a second time.
    TerminalSession(const TerminalSession &) = delete;
    TerminalSession &operator=(const TerminalSession &) = delete;

    bool started() const { return m_pid > 0 && m_master >= 0; }

    // Reads until the text has appeared since the last wait.
    bool waitFor(const QString &text, int timeoutMs = 60'000)
    {
        const QByteArray wanted = text.toUtf8();
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // Looks at what has already arrived before reading more, so text that came along with
            // an earlier prompt is found at once.
            const qsizetype found = m_transcript.indexOf(wanted, m_searchFrom);
            if (found >= 0) {
                // Moves past the match, so the next wait cannot be satisfied by the same text
                // again.
                m_searchFrom = found + wanted.size();
                return true;
            }
            // Waits for the remaining time only: after 59 of 60 seconds, one more second at most.
            // It also gives up when the child has closed its end.
            if (timer.elapsed() > timeoutMs || !readSome(int(timeoutMs - timer.elapsed())))
                return false;
        }
    }

    void type(const QString &text) { write(text.toUtf8() + '\n'); }
    void write(const QByteArray &bytes) { QCOMPARE_GE(::write(m_master, bytes.constData(), bytes.size()), 0); }

    // Whether the terminal echoes right now (the settings are shared by both ends of the pair).
    bool echoing() const
    {
        termios settings {};
        return ::tcgetattr(m_master, &settings) == 0 && (settings.c_lflag & ECHO);
    }

    // The exit status, or 128 + the signal; -1 when it did not end in time.
    int finish(int timeoutMs = 60'000)
    {
        QElapsedTimer timer;
        timer.start();
        // Polls for the exit and reads in turn. Without the reading, a child with much to print
        // could block on a full terminal buffer and never end.
        while (timer.elapsed() < timeoutMs) {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_finished = true;
                // Collects what the child printed just before it ended, so the transcript is
                // complete for the checks that follow.
                while (readSome(0)) { }
                // A child killed by SIGINT, signal 2, gives 130.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            readSome(50);
        }
        return -1;
    }

    const QByteArray &transcript() const { return m_transcript; }

private:
    bool readSome(int timeoutMs)
    {
        pollfd descriptor {m_master, POLLIN, 0};
        // A negative timeout would make poll() wait without limit, and waitFor() can compute one
        // when time runs out between its two calls of elapsed().
        if (::poll(&descriptor, 1, std::max(timeoutMs, 0)) <= 0)
            return false;
        char buffer[4096];
        const ssize_t count = ::read(m_master, buffer, sizeof buffer);
        if (count <= 0)
            return false; // EIO once the child has closed its end
        m_transcript.append(buffer, count);
        return true;
    }

    // Removed after the destructor's body has run, so the child is gone before its home folder is.
    QTemporaryDir m_home;
    pid_t m_pid = -1;
    int m_master = -1;
    bool m_finished = false;
    QByteArray m_transcript;
    qsizetype m_searchFrom = 0;
};
} // namespace

// On a terminal, secrets are typed without echo and new ones twice.
class tst_CliTerminal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secretsAreNotEchoed();
    void newPasswordsAreTypedTwice();
    void initChecksInTheWizardsOrder_data();
    void initChecksInTheWizardsOrder();
    void anInterruptRestoresEcho();

private:
    // Shared by the tests that open a vault. newPasswordsAreTypedTwice() expects exactly one
    // entry, so no other test may add any.
    ManagerFixture::Folder m_folder;
    QUuid m_vaultID;
};

void tst_CliTerminal::initTestCase()
{
    m_vaultID = ManagerFixture::writeQuickVault(*m_folder.store, password).vaultID;
}

void tst_CliTerminal::secretsAreNotEchoed()
{
    // Needs no vault: the password is only rated, which keeps this test to hiding the input.
    TerminalSession terminal({u"strength"_s});
    QVERIFY(terminal.started());
    QVERIFY(terminal.waitFor(u"要评估的密码："_s));
    terminal.type(u"ab1!cd2@ef"_s);
    QVERIFY(terminal.waitFor(u"3 强"_s));
    QCOMPARE(terminal.finish(), 0);
    QVERIFY2(!terminal.transcript().contains("ab1!cd2@ef"), terminal.transcript().constData());
    // The child has ended, and the terminal must be left echoing as it was before.
    QVERIFY(terminal.echoing());
}

void tst_CliTerminal::newPasswordsAreTypedTwice()
{
    TerminalSession terminal({u"--vault-dir"_s, m_folder.path(), u"add"_s, u"--title"_s, u"Typed"_s});
    QVERIFY(terminal.started());
    QVERIFY(terminal.waitFor(u"密码："_s));
    terminal.type(password);
    // The vault's password is asked once, as a typing error simply fails to open it. The entry's
    // password is new, so a typing error would go unnoticed and it is asked twice.
    QVERIFY(terminal.waitFor(u"条目密码："_s));
    terminal.type(u"entry secret"_s);
    QVERIFY(terminal.waitFor(u"再次输入："_s));
    terminal.type(u"entry secret"_s);
    QVERIFY(terminal.waitFor(u"已添加「Typed」"_s));
    QCOMPARE(terminal.finish(), 0);
    QVERIFY(!terminal.transcript().contains(password.toUtf8()));
    QVERIFY(!terminal.transcript().contains("entry secret"));

    const auto vault = ManagerFixture::openFile(*m_folder.store, m_vaultID, password);
    QVERIFY(vault);
    QCOMPARE(vault->payload.entries.size(), 1);
    QCOMPARE(vault->payload.entries.constFirst().password, u"entry secret"_s);
}

void tst_CliTerminal::initChecksInTheWizardsOrder_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("repeated");
    QTest::addColumn<QString>("message");

    // The length comes first, even when the repetition differs too.
    QTest::newRow("short and different") << u"abc"_s << u"abd"_s << u"密码至少 4 位（建议 8 位以上）"_s;
    QTest::newRow("different") << u"long enough"_s << u"long enough!"_s << u"两次输入不一致"_s;
    // Just Enter at the second prompt counts as a difference, not as leaving the check out.
    QTest::newRow("repetition left empty") << u"long enough"_s << QString() << u"两次输入不一致"_s;
}

void tst_CliTerminal::initChecksInTheWizardsOrder()
{
    QFETCH(QString, typed);
    QFETCH(QString, repeated);
    QFETCH(QString, message);

    QTemporaryDir folder;
    TerminalSession terminal({u"--vault-dir"_s, folder.path(), u"init"_s});
    QVERIFY(terminal.started());
    QVERIFY(terminal.waitFor(u"主密码："_s));
    terminal.type(typed);
    // The repetition is asked for even when the first input is too short; the checks run after
    // both are typed.
    QVERIFY(terminal.waitFor(u"再次输入："_s));
    terminal.type(repeated);
    QVERIFY2(terminal.waitFor(message), terminal.transcript().constData());
    QCOMPARE(terminal.finish(), 1);
    // The error ends the run before the decoy password is asked for, and no file has been written.
    QVERIFY(!terminal.transcript().contains(u"迷惑密码："_s.toUtf8()));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList {});
}

void tst_CliTerminal::anInterruptRestoresEcho()
{
    TerminalSession terminal({u"--vault-dir"_s, m_folder.path(), u"list"_s});
    QVERIFY(terminal.started());
    QVERIFY(terminal.waitFor(u"密码："_s));
    // Echo must be off here, or finding it on after the interrupt would prove nothing.
    QVERIFY(!terminal.echoing());
    terminal.write("\x03"); // Ctrl-C
    // 128 + 2 = 130, whether the signal ended the tool or it exited with that number itself.
    QCOMPARE(terminal.finish(), 128 + SIGINT);
    QVERIFY(terminal.echoing());
}

QTEST_GUILESS_MAIN(tst_CliTerminal)
#include "tst_CliTerminal.moc"
