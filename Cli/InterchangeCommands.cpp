// Bringing entries in from other password managers, and writing them out for them.
#include "Commands.h"

#include "Console.h"
#include "EntryOutput.h"
#include "ErrorText.h"
#include "Interchange/EntryExporter.h"
#include "Interchange/EntryImporter.h"
#include "Prompts.h"
#include "VaultSession.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

ExitCode exitFor(InterchangeError error)
{
    // A wrong key gets status 2, the same as a wrong vault password; every other interchange error
    // is status 5.
    return error == InterchangeError::wrongKey ? ExitCode::wrongPasswordOrNoVault : ExitCode::failure;
}

ExitCode report(InterchangeError error)
{
    Console::error(ErrorText::describe(error));
    return exitFor(error);
}

} // namespace

namespace Commands {

// The vault password is read first and the KeePass database password, if one is needed, after it.
// An unknown --format is refused before either.
ExitCode importEntries(const Invocation &invocation)
{
    ImportFormat choice = ImportFormat::automatic;
    if (auto name = invocation.value(QStringLiteral("format"))) {
        const auto format = ImportFormats::fromName(*name);
        if (!format) {
            Console::error(QStringLiteral("未知的导入格式：%1").arg(*name));
            return ExitCode::usage;
        }
        choice = *format;
    }
    auto session = VaultSession::open(invocation);
    if (!session)
        return session.error();
    if (auto unlocked = (*session)->readPasswordAndUnlock(); !unlocked)
        return unlocked.error();

    auto content = EntryImporter::readFile(invocation.argument());
    if (!content)
        return report(content.error());
    // From here on the resolved format decides, not the --format choice, which may still be
    // automatic.
    auto format = EntryImporter::resolveFormat(*content, choice);
    if (!format)
        return report(format.error());

    // Stays as constructed for formats other than kdbx, though parse is handed it for those too.
    KeePassCredentials credentials;
    if (*format == ImportFormat::kdbx) {
        if (auto keyFilePath = invocation.value(QStringLiteral("key-file"))) {
            auto keyFile = EntryImporter::readFile(*keyFilePath);
            if (!keyFile)
                return report(keyFile.error());
            credentials.keyFile = std::move(*keyFile);
        }
        // --key-file does not replace the password: both are collected unless --no-password is
        // given, as for a database locked with a key file alone.
        if (!invocation.has(QStringLiteral("no-password"))) {
            auto filePassword
                = Prompts::readSecret(QStringLiteral("KeePass 数据库密码："), QStringLiteral("数据库密码"));
            if (!filePassword)
                return filePassword.error();
            // A deep copy: the secret's wipe reaches every shallow copy of its text.
            const QString &typed = filePassword->text();
            credentials.password = QString(typed.constData(), typed.size());
        }
    }
    auto batch = EntryImporter::parse(*content, *format, credentials);
    // Wiped before the result is looked at, so that a failed parse does not leave the credentials
    // behind.
    credentials.wipe();
    if (!batch)
        return report(batch.error());

    OpenVaultSession &vault = (*session)->vault();
    // The plan is worked out against the vault's present entries, and a dry run skips nothing but
    // apply. Its counts are thus what a real run on the same vault would report.
    const EntryImporter::ImportPlan plan = EntryImporter::plan(*batch, vault.entries(), Timestamp::now());
    const bool dryRun = invocation.has(QStringLiteral("dry-run"));
    if (!dryRun) {
        if (auto applied = EntryImporter::apply(vault, plan); !applied)
            return report(applied.error());
    }
    const qsizetype added = plan.toAdd.size();
    if (invocation.has(QStringLiteral("json"))) {
        const QJsonObject summary {{QStringLiteral("format"), ImportFormats::name(*format)},
                                   {QStringLiteral("dryRun"), dryRun},
                                   {QStringLiteral("added"), added},
                                   {QStringLiteral("duplicates"), plan.duplicates},
                                   {QStringLiteral("skippedTrash"), plan.skippedTrash},
                                   {QStringLiteral("skippedOtherTypes"), plan.skippedOtherTypes}};
        Console::outBytes(QJsonDocument(summary).toJson(QJsonDocument::Compact) + '\n');
    } else {
        // Zero counts of the two ignored kinds are left out here, while the JSON has every count.
        // With 12 new entries, 3 duplicates, nothing in the trash and 2 other items, the line is
        // 已导入 12 条，跳过 3 条重复，忽略 2 条非登录项.
        QString line = dryRun ? QStringLiteral("将导入 %1 条，跳过 %2 条重复").arg(added).arg(plan.duplicates)
                              : QStringLiteral("已导入 %1 条，跳过 %2 条重复").arg(added).arg(plan.duplicates);
        if (plan.skippedTrash > 0)
            line += QStringLiteral("，忽略回收站中 %1 条").arg(plan.skippedTrash);
        if (plan.skippedOtherTypes > 0)
            line += QStringLiteral("，忽略 %1 条非登录项").arg(plan.skippedOtherTypes);
        Console::out(line + u'\n');
    }
    return ExitCode::done;
}

ExitCode exportToFile(const Invocation &invocation)
{
    // exportEntries also gets here with --json --output FILE and no --format, which means json.
    const QString formatName = invocation.value(QStringLiteral("format")).value_or(QStringLiteral("json"));
    if (formatName != u"json" && formatName != u"kdbx" && formatName != u"keepass-csv") {
        Console::error(QStringLiteral("未知的导出格式：%1").arg(formatName));
        return ExitCode::usage;
    }
    const auto output = invocation.value(QStringLiteral("output"));
    // Refused before unlocking. Later code relies on it: without --output, contents can only be
    // JSON or CSV text.
    if (formatName == u"kdbx" && !output) {
        Console::error(QStringLiteral("导出为 KeePass 数据库需要 --output 文件"));
        return ExitCode::usage;
    }
    EntryExporter::KdbxOptions options;
    if (auto cipher = invocation.value(QStringLiteral("cipher"))) {
        // chacha20 sets nothing and so means the default already in options. The name is checked
        // for every format, though just the kdbx branch uses options.
        if (*cipher == u"aes")
            options.cipher = EntryExporter::KdbxCipher::aes256;
        else if (*cipher != u"chacha20") {
            Console::error(QStringLiteral("未知的加密算法：%1").arg(*cipher));
            return ExitCode::usage;
        }
    }
    // Argon2id cost for tests and scripts that need a fast file; the default is tuned to about a second.
    if (auto iterations = invocation.value(QStringLiteral("kdf-iterations"))) {
        bool ok = false;
        // Giving this option replaces the whole cost, not the iterations alone: memory becomes 1
        // << 20 bytes, which is 1 MiB, and parallelism 1. Zero or text that is no number is
        // refused; the values already set do not matter then, as the function returns.
        options.argon2Iterations = iterations->toULongLong(&ok);
        options.argon2MemoryBytes = quint64(1) << 20;
        options.argon2Parallelism = 1;
        if (!ok || options.argon2Iterations == 0) {
            Console::error(QStringLiteral("--kdf-iterations 必须是正整数"));
            return ExitCode::usage;
        }
    }

    auto session = VaultSession::open(invocation);
    if (!session)
        return session.error();
    if (auto unlocked = (*session)->readPasswordAndUnlock(); !unlocked)
        return unlocked.error();
    const QList<VaultEntry> &entries = (*session)->vault().entries();

    QByteArray contents;
    if (formatName == u"kdbx") {
        auto filePassword
            = Prompts::readNewSecret(QStringLiteral("KeePass 数据库的新密码："), QStringLiteral("数据库密码"));
        if (!filePassword)
            return filePassword.error();
        // Checked before the database is built, so a typing slip leaves no file under a password
        // nobody knows.
        if (!filePassword->repeatMatches()) {
            Console::error(QStringLiteral("两次输入的密码不一致"));
            return ExitCode::usage;
        }
        auto database = EntryExporter::kdbx(entries, filePassword->value.text(), options);
        if (!database)
            return report(database.error());
        contents = std::move(*database);
    } else {
        // Shown for json and keepass-csv; a kdbx file is encrypted. Standard error keeps it out of
        // the exported text.
        Console::error(QStringLiteral("警告：导出的内容是明文，包含所有密码。请妥善保管，用完立即删除。"));
        contents = formatName == u"json" ? EntryOutput::exportJson(entries) : EntryExporter::keepassCsv(entries);
    }
    if (!output) {
        Console::outBytes(contents);
        wipeMemory(contents.data(), std::size_t(contents.size()));
        return ExitCode::done;
    }
    auto written = EntryExporter::writeFile(*output, contents);
    // Wiped before the result is checked, so that a failed write clears the contents too.
    wipeMemory(contents.data(), std::size_t(contents.size()));
    if (!written)
        return report(written.error());
    Console::error(QStringLiteral("已导出 %1 条到 %2").arg(entries.size()).arg(*output));
    return ExitCode::done;
}

} // namespace Commands
