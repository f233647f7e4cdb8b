#pragma once

#include "Interchange/EntryExporter.h"
#include "Interchange/ImportFormat.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class AppState;

// The "导入…" and "导出…" rows of the settings sheet. Importing reads the chosen file; a KeePass
// database first asks for its password in a prompt. Exporting writes a KeePass 4 database under a
// password typed into the same prompt. Key derivation and parsing run on the thread pool; the one
// summary line says what happened or why it failed.
class InterchangeModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState *appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)
    Q_PROPERTY(bool summaryIsError READ summaryIsError NOTIFY summaryChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool promptVisible READ promptVisible NOTIFY promptChanged)
    Q_PROPERTY(QString promptTitle READ promptTitle NOTIFY promptChanged)
    Q_PROPERTY(QString promptConfirmTitle READ promptConfirmTitle NOTIFY promptChanged)

    Q_PROPERTY(QString importTitle READ importTitle CONSTANT)
    Q_PROPERTY(QString importIcon READ importIcon CONSTANT)
    Q_PROPERTY(QString exportTitle READ exportTitle CONSTANT)
    Q_PROPERTY(QString exportIcon READ exportIcon CONSTANT)
    Q_PROPERTY(QString importDialogTitle READ importDialogTitle CONSTANT)
    Q_PROPERTY(QString exportDialogTitle READ exportDialogTitle CONSTANT)
    Q_PROPERTY(QString passwordPlaceholder READ passwordPlaceholder CONSTANT)
    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT)
    Q_PROPERTY(QStringList importNameFilters READ importNameFilters CONSTANT)
    Q_PROPERTY(QStringList exportNameFilters READ exportNameFilters CONSTANT)

public:
    explicit InterchangeModel(QObject *parent = nullptr);
    ~InterchangeModel() override;

    AppState *appState() const { return m_appState; }
    void setAppState(AppState *appState);

    const QString &summary() const { return m_summary; }
    bool summaryIsError() const { return m_summaryIsError; }
    bool busy() const { return m_busy; }
    bool promptVisible() const { return m_prompt != Prompt::none; }
    QString promptTitle() const;
    QString promptConfirmTitle() const;

    QString importTitle() const { return QStringLiteral("导入…"); }
    QString importIcon() const { return QStringLiteral("square.and.arrow.down"); }
    QString exportTitle() const { return QStringLiteral("导出…"); }
    QString exportIcon() const { return QStringLiteral("square.and.arrow.up"); }
    QString importDialogTitle() const { return QStringLiteral("选择要导入的文件"); }
    QString exportDialogTitle() const { return QStringLiteral("导出为 KeePass 数据库"); }
    QString passwordPlaceholder() const { return QStringLiteral("数据库密码"); }
    QString cancelTitle() const { return QStringLiteral("取消"); }
    QStringList importNameFilters() const;
    QStringList exportNameFilters() const;

    // The file chosen in the import dialog: imported at once, or after the prompt for a KeePass database.
    Q_INVOKABLE void importFile(const QUrl &file);
    // The file chosen in the export dialog; the prompt asks for the new database's password.
    Q_INVOKABLE void exportFile(const QUrl &file);
    // The prompt's password, read once; the view clears its field.
    Q_INVOKABLE void submitPassword(const QString &password);
    Q_INVOKABLE void cancelPrompt();

    // The export's key derivation; tests make it cheap.
    void setKdbxOptions(const EntryExporter::KdbxOptions &options) { m_kdbxOptions = options; }

    static QString importedText(qsizetype added, int duplicates);

signals:
    void appStateChanged();
    void summaryChanged();
    void busyChanged();
    void promptChanged();
    // A run started by importFile, submitPassword or exportFile has ended (summary holds its outcome).
    void finished();

private:
    enum class Prompt { none, importPassword, exportPassword };
    void setPrompt(Prompt prompt);
    void setBusy(bool busy);
    void setSummary(QString text, bool isError);
    void clearPending();
    // The parse or the export runs on the thread pool; its end comes back to this thread.
    void runImport(QByteArray content, ImportFormat format, std::optional<QString> password);
    void runExport(QString path, QString password);

    QPointer<AppState> m_appState;
    QString m_summary;
    bool m_summaryIsError = false;
    bool m_busy = false;
    Prompt m_prompt = Prompt::none;
    QByteArray m_pendingContent;
    QString m_pendingPath;
    EntryExporter::KdbxOptions m_kdbxOptions;
};
