#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>

// Runs the real vellumor-cli binary, as a user's script would: arguments, piped input, and a
// home folder of its own so that nothing outside the test's folders is touched.
namespace CliFixture {

struct Result
{
    int exitCode = -1; // -1 when the process crashed or did not finish
    QByteArray out;
    QByteArray err;

    QString outText() const { return QString::fromUtf8(out); }
    QString errText() const { return QString::fromUtf8(err); }
    QJsonDocument json() const { return QJsonDocument::fromJson(out); }
    // The exit code and standard error, for a failing check's message.
    QByteArray describe() const;
};

// home: the folder given to the process as HOME and XDG_DATA_HOME/XDG_CONFIG_HOME's parent; a
// shared temporary one when empty. environment: "NAME=value" settings on top of the test's own.
Result run(const QStringList &arguments, const QByteArray &input = {}, const QString &home = {},
           const QStringList &environment = {});

// The same, with --vault-dir folder in front of the arguments.
Result runIn(const QString &folder, const QStringList &arguments, const QByteArray &input = {},
             const QStringList &environment = {});

// Lines of input, each ended by a line break.
QByteArray lines(const QStringList &values);

} // namespace CliFixture

#define CLI_VERIFY_EXIT(result, code) QVERIFY2((result).exitCode == (code), (result).describe().constData())
