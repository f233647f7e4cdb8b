#pragma once

#include "Interchange/EntryExporter.h"
#include "Interchange/ImportFormat.h"
#include "Views/Settings/InterchangeLabels.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class AppState;

// The "导入…" and "导出…" rows of the settings sheet. Importing reads the chosen file; a KeePass
// database first asks in a prompt for what opens it: its password, a key file, or both. Exporting
// writes a KeePass 4 database under a password typed into the same prompt. Key derivation and parsing run on the thread
// pool; the one summary line says what happened or why it failed.
class InterchangeModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings sheet's model makes the import and export rows' model")
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)
    Q_PROPERTY(bool summaryIsError READ summaryIsError NOTIFY summaryChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool promptVisible READ promptVisible NOTIFY promptChanged)
    Q_PROPERTY(QString promptTitle READ promptTitle NOTIFY promptChanged)
    Q_PROPERTY(QString promptConfirmTitle READ promptConfirmTitle NOTIFY promptChanged)
    Q_PROPERTY(QString passwordPlaceholder READ passwordPlaceholder NOTIFY promptChanged)
    Q_PROPERTY(bool keyFileAvailable READ keyFileAvailable NOTIFY promptChanged)
    Q_PROPERTY(QString keyFileName READ keyFileName NOTIFY promptChanged)
    Q_PROPERTY(bool confirmEnabled READ confirmEnabled NOTIFY promptChanged)

    // The fixed texts and symbol names, read as labels.<name>.
    Q_PROPERTY(InterchangeLabels labels READ labels CONSTANT)

public:
    // appState must outlive the rows.
    explicit InterchangeModel(AppState &appState, QObject *parent = nullptr);
    ~InterchangeModel() override;

    const QString &summary() const { return m_summary; }
    bool summaryIsError() const { return m_summaryIsError; }
    bool busy() const { return m_busy; }
    bool promptVisible() const { return m_prompt != Prompt::none; }
    QString promptTitle() const;
    QString promptConfirmTitle() const;
    QString passwordPlaceholder() const;
    // Only an import's prompt takes a key file; the export is protected by its password alone.
    bool keyFileAvailable() const { return m_prompt == Prompt::importPassword; }
    QString keyFileName() const;
    // KeePass opens a database with a password, a key file or both: one of them must be given.
    bool confirmEnabled() const { return m_prompt != Prompt::none && (m_passwordTyped || !m_keyFilePath.isEmpty()); }

    InterchangeLabels labels() const { return {}; }

    // The file chosen in the import dialog: imported at once, or after the prompt for a KeePass database.
    Q_INVOKABLE void importFile(const QUrl &file);
    // The file chosen in the export dialog; the prompt asks for the new database's password.
    Q_INVOKABLE void exportFile(const QUrl &file);
    // The file chosen in the prompt's key file dialog, and taking it back. The file is read only when
    // the prompt is confirmed, off this thread and bounded like an imported file.
    Q_INVOKABLE void chooseKeyFile(const QUrl &file);
    Q_INVOKABLE void clearKeyFile();
    // Whether the prompt's field holds text; the password itself stays in the field until submitted.
    Q_INVOKABLE void setPasswordTyped(bool typed);
    // The prompt's password, read once; the view clears its field. Ignored unless confirmEnabled holds
    // for it; with a key file an empty password means the database has none.
    Q_INVOKABLE void submitPassword(const QString &password);
    Q_INVOKABLE void cancelPrompt();

    // The export's key derivation; tests make it cheap.
    void setKdbxOptions(const EntryExporter::KdbxOptions &options) { m_kdbxOptions = options; }

    static QString importedText(qsizetype added, int duplicates);

signals:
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
    void runImport(QByteArray content, ImportFormat format, std::optional<QString> password, QString keyFilePath = {});
    void runExport(QString path, QString password);

    AppState &m_appState;
    QString m_summary;
    bool m_summaryIsError = false;
    bool m_busy = false;
    Prompt m_prompt = Prompt::none;
    QByteArray m_pendingContent;
    QString m_pendingPath;
    QString m_keyFilePath;
    bool m_passwordTyped = false;
    EntryExporter::KdbxOptions m_kdbxOptions;
};
