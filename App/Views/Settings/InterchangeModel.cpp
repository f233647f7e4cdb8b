/*
 * Runs imports and exports as a small state machine of prompt, pending data and busy flag.
 * importFile() either starts the import directly or keeps a KeePass file's bytes until
 * submitPassword(); exportFile() keeps the target path in the same way. The work then runs on the
 * thread pool with its own arguments, and a future watcher brings the result back to this object's
 * thread, where the summary is set before finished() is emitted. Busy turns new files and
 * passwords away, so one run is under way at a time.
 */
#include "Views/Settings/InterchangeModel.h"

#include "ErrorText.h"
#include "Interchange/EntryImporter.h"
#include "State/AppState.h"
#include "VaultManager.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent>

InterchangeModel::InterchangeModel(AppState &appState, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
{
}

InterchangeModel::~InterchangeModel()
{
    clearPending();
}

QString InterchangeModel::promptTitle() const
{
    return m_prompt == Prompt::exportPassword ? QStringLiteral("为导出的数据库设置密码")
                                              : QStringLiteral("输入 KeePass 数据库的密码");
}

QString InterchangeModel::promptConfirmTitle() const
{
    return m_prompt == Prompt::exportPassword ? QStringLiteral("导出") : QStringLiteral("导入");
}

// Follows the rule in submitPassword(): once a key file is chosen, the password may stay empty.
QString InterchangeModel::passwordPlaceholder() const
{
    return m_keyFilePath.isEmpty() ? QStringLiteral("数据库密码") : QStringLiteral("数据库密码（可留空）");
}

QString InterchangeModel::keyFileName() const
{
    return m_keyFilePath.isEmpty() ? QString() : QFileInfo(m_keyFilePath).fileName();
}

// For example, 12 added and 3 duplicates give "已导入 12 条，跳过 3 条重复".
QString InterchangeModel::importedText(qsizetype added, int duplicates)
{
    return QStringLiteral("已导入 %1 条，跳过 %2 条重复").arg(added).arg(duplicates);
}

void InterchangeModel::importFile(const QUrl &file)
{
    if (m_busy)
        return;
    // A new file replaces whatever an open prompt was still waiting for, so the old content is
    // wiped and that prompt closed first.
    clearPending();
    setPrompt(Prompt::none);
    auto content = EntryImporter::readFile(file.toLocalFile());
    if (!content) {
        setSummary(ErrorText::describe(content.error()), true);
        emit finished();
        return;
    }
    auto format = EntryImporter::resolveFormat(*content, ImportFormat::automatic);
    if (!format) {
        setSummary(ErrorText::describe(format.error()), true);
        emit finished();
        return;
    }
    // Only this format needs credentials. The content waits in m_pendingContent, and finished() is
    // not emitted yet because no run has ended.
    if (*format == ImportFormat::kdbx) {
        m_pendingContent = std::move(*content);
        setPrompt(Prompt::importPassword);
        return;
    }
    runImport(std::move(*content), *format, std::nullopt);
}

void InterchangeModel::exportFile(const QUrl &file)
{
    if (m_busy)
        return;
    clearPending();
    QString path = file.toLocalFile();
    // "backup" becomes "backup.kdbx", while "Backup.KDBX" stays as it is.
    if (!path.endsWith(QLatin1String(".kdbx"), Qt::CaseInsensitive))
        path += QStringLiteral(".kdbx");
    m_pendingPath = path;
    setPrompt(Prompt::exportPassword);
}

void InterchangeModel::chooseKeyFile(const QUrl &file)
{
    const QString path = file.toLocalFile();
    // toLocalFile() gives an empty path for a URL that is not a local file, and such a choice
    // leaves the earlier key file in place.
    if (!keyFileAvailable() || m_busy || path.isEmpty() || path == m_keyFilePath)
        return;
    m_keyFilePath = path;
    emit promptChanged();
}

void InterchangeModel::clearKeyFile()
{
    if (m_keyFilePath.isEmpty())
        return;
    m_keyFilePath.clear();
    emit promptChanged();
}

void InterchangeModel::setPasswordTyped(bool typed)
{
    if (m_passwordTyped == typed)
        return;
    m_passwordTyped = typed;
    emit promptChanged();
}

void InterchangeModel::submitPassword(const QString &password)
{
    // Kept in a local because setPrompt() below resets m_prompt, and the branch after it still has
    // to tell import from export.
    const Prompt prompt = m_prompt;
    if (prompt == Prompt::none || m_busy)
        return;
    // An empty password passes only for an import with a key file; an export needs a password in
    // every case.
    if (password.isEmpty() && (prompt != Prompt::importPassword || m_keyFilePath.isEmpty()))
        return;
    // Taken out before setPrompt(), which clears m_keyFilePath whenever the prompt changes.
    QString keyFilePath = std::exchange(m_keyFilePath, {});
    setPrompt(Prompt::none);
    // Deep copies: the view clears its field, and the copies are wiped when the work is done.
    const QString copy(password.constData(), password.size());
    if (prompt == Prompt::importPassword) {
        QByteArray content = std::exchange(m_pendingContent, {});
        // With a key file, an empty field means the database has no password part, as KeePass makes them.
        std::optional<QString> given;
        if (!copy.isEmpty())
            given = copy;
        runImport(std::move(content), ImportFormat::kdbx, std::move(given), std::move(keyFilePath));
    } else {
        runExport(std::exchange(m_pendingPath, {}), copy);
    }
}

// Does not stop a run under way: submitPassword() has moved the content or path out by then and
// closed the prompt.
void InterchangeModel::cancelPrompt()
{
    clearPending();
    setPrompt(Prompt::none);
}

namespace {
using WriteResult = std::expected<void, InterchangeError>;

struct ParseResult
{
    std::expected<ImportBatch, InterchangeError> batch;
    bool keyFileUnreadable = false; // the error is the key file's, not the database's
};

// Runs on a pool thread and works on its arguments alone, never on the model. If the key file
// cannot be read, the database is not parsed at all; credentials and content are wiped on either
// path.
ParseResult parseOffThread(QByteArray content, ImportFormat format, std::optional<QString> password,
                           QString keyFilePath)
{
    KeePassCredentials credentials;
    credentials.password = std::move(password);
    ParseResult result;
    // Read here rather than when chosen: a key file can be any file up to the import bound.
    if (!keyFilePath.isEmpty()) {
        if (auto keyFile = EntryImporter::readFile(keyFilePath))
            credentials.keyFile = std::move(*keyFile);
        else
            result = ParseResult {std::unexpected(keyFile.error()), true};
    }
    if (!result.keyFileUnreadable)
        result.batch = EntryImporter::parse(content, format, credentials);
    credentials.wipe();
    wipeMemory(content.data(), std::size_t(content.size()));
    return result;
}

WriteResult exportOffThread(QList<VaultEntry> entries, QString path, QString password,
                            EntryExporter::KdbxOptions options)
{
    auto database = EntryExporter::kdbx(entries, password, options);
    // The password has done its work once the database is built, so it is overwritten before the
    // error check and the failure path is covered too.
    password.fill(QLatin1Char('\0'));
    if (!database)
        return std::unexpected(database.error());
    auto written = EntryExporter::writeFile(path, *database);
    wipeMemory(database->data(), std::size_t(database->size()));
    return written;
}
} // namespace

void InterchangeModel::runImport(QByteArray content, ImportFormat format, std::optional<QString> password,
                                 QString keyFilePath)
{
    setBusy(true);
    auto *watcher = new QFutureWatcher<ParseResult>(this);
    // Connected before setFuture(), so that even a very quick parse cannot finish unheard. The
    // watcher is a child of the model: if the model goes first, this handler never runs and
    // nothing is imported.
    connect(watcher, &QFutureWatcher<ParseResult>::finished, this, [this, watcher] {
        watcher->deleteLater();
        ParseResult parsed = watcher->result();
        auto &batch = parsed.batch;
        // Cleared before finished() is emitted, so a listener may start the next run from its
        // handler.
        setBusy(false);
        VaultManager *manager = m_appState.vaultManager();
        // Tested first because batch holds an error in this case as well, and the check below
        // would report it as the database's own.
        if (parsed.keyFileUnreadable) {
            setSummary(QStringLiteral("无法读取密钥文件：%1").arg(ErrorText::describe(batch.error())), true);
            emit finished();
            return;
        }
        if (!batch) {
            setSummary(ErrorText::describe(batch.error()), true);
            emit finished();
            return;
        }
        // Duplicates are judged against the vault's entries as they stand now, after the parse,
        // not as they were when the file was chosen.
        const auto plan = EntryImporter::plan(*batch, manager->entries(), Timestamp::now());
        if (auto applied = EntryImporter::apply(manager->session(), plan); !applied)
            setSummary(ErrorText::describe(applied.error()), true);
        else
            setSummary(importedText(plan.toAdd.size(), plan.duplicates), false);
        emit finished();
    });
    watcher->setFuture(
        QtConcurrent::run(&parseOffThread, std::move(content), format, std::move(password), std::move(keyFilePath)));
}

void InterchangeModel::runExport(QString path, QString password)
{
    const VaultManager *manager = m_appState.vaultManager();
    // Checked again here because the vault may have been locked while the prompt was open.
    if (manager->phase() != VaultManager::Phase::unlocked || password.isEmpty()) {
        setSummary(ErrorText::describe(InterchangeError::noOpenVault), true);
        emit finished();
        return;
    }
    const QList<VaultEntry> entries = manager->entries();
    setBusy(true);
    auto *watcher = new QFutureWatcher<WriteResult>(this);
    // The count is captured now, with the list that is exported, so the summary stays right if the
    // vault changes during the write.
    connect(watcher, &QFutureWatcher<WriteResult>::finished, this, [this, watcher, count = entries.size()] {
        watcher->deleteLater();
        const WriteResult written = watcher->result();
        setBusy(false);
        if (!written)
            setSummary(ErrorText::describe(written.error()), true);
        else
            setSummary(QStringLiteral("已导出 %1 条").arg(count), false);
        emit finished();
    });
    watcher->setFuture(
        QtConcurrent::run(&exportOffThread, entries, std::move(path), std::move(password), m_kdbxOptions));
}

void InterchangeModel::setPrompt(Prompt prompt)
{
    if (m_prompt == prompt)
        return;
    m_prompt = prompt;
    // A prompt starts empty: no key file chosen and nothing typed.
    m_keyFilePath.clear();
    m_passwordTyped = false;
    emit promptChanged();
}

void InterchangeModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

// An outcome equal to the last one emits nothing: two exports of 12 entries in a row change the
// summary once, and finished() alone marks the second.
void InterchangeModel::setSummary(QString text, bool isError)
{
    if (m_summary == text && m_summaryIsError == isError)
        return;
    m_summary = std::move(text);
    m_summaryIsError = isError;
    emit summaryChanged();
}

// Wipes the bytes before clear(), which would only release them. It emits no promptChanged;
// callers that keep the model alive follow it with setPrompt().
void InterchangeModel::clearPending()
{
    wipeMemory(m_pendingContent.data(), std::size_t(m_pendingContent.size()));
    m_pendingContent.clear();
    m_pendingPath.clear();
    m_keyFilePath.clear();
}
