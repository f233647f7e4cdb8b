/*
 * Turns the argument list into an Invocation, checked against a table of commands, and builds the
 * help texts from the same table, so a new row shows up in both. parse() reads global options up
 * to the command word, looks that word up, sorts the remaining words into options and positional
 * arguments, and last checks what the command requires. The first problem ends it with a message,
 * and a help or version request ends it early as well. No command runs here: the Invocation points
 * at its table row, which holds the function to call.
 */
#include "CommandLine.h"

#include "Commands.h"

using namespace Qt::StringLiterals;

// Expects the name without its dashes and compares it exactly, case included. The pointer refers
// into this definition's own list, so it holds only while that list lives unchanged. A null result
// is how parse() recognises an option the command doesn't have.
const OptionDefinition *CommandDefinition::option(QStringView optionName) const
{
    for (const OptionDefinition &definition : options) {
        if (definition.name == optionName)
            return &definition;
    }
    return nullptr;
}

// Tells an option that was not given (nullopt) from one given without text. A switch is stored
// with an empty string, so for "--json" this returns an empty but present value.
std::optional<QString> Invocation::value(const QString &name) const
{
    const auto found = options.find(name);
    if (found == options.end())
        return std::nullopt;
    return found->second;
}

namespace CommandLine {
namespace {

// Kept out of the command table because it is valid before and after the command word. parse()
// puts its value in vaultDirectory, not in options.
const QString vaultDirOption = u"vault-dir"_s;

// Shared by "add", which passes true because a new entry must have a title, and "edit", where an
// omitted field stays as it is. The TOTP secret and the notes are switches without a value name:
// their content is read from the input, so it never appears on the command line.
QList<OptionDefinition> entryFieldOptions(bool titleRequired)
{
    return {
        {u"title"_s, u"TITLE"_s, u"Title of the entry (leading and trailing blanks are dropped)"_s, titleRequired},
        {u"username"_s, u"USERNAME"_s, u"User name"_s},
        {u"url"_s, u"URL"_s, u"Web address"_s},
        {u"totp"_s,
         {},
         u"Read the TOTP secret (Base32 or an otpauth:// link) as an input line; a blank line removes it"_s},
        {u"notes"_s,
         {},
         u"Read the notes as the last input lines, up to the end of the input (Ctrl-D on a terminal)"_s},
        {u"favorite"_s, {}, u"Mark as favourite"_s},
        {u"generate"_s, {}, u"Generate the password instead of reading it"_s},
        {u"length"_s, u"N"_s, u"Length of the generated password (default 20)"_s},
    };
}

// Each row follows the member order of CommandDefinition: name, positional argument, summary,
// options, function, needs. An empty second field means the command takes no positional argument;
// an empty second field in an option makes it a switch. Summaries end without a full stop, because
// commandHelp() adds one. The order of the rows is the order in the general help.
QList<CommandDefinition> buildCommands()
{
    constexpr auto vault = CommandDefinition::Needs::vault;
    const OptionDefinition json {u"json"_s, {}, u"Print JSON"_s};
    // "edit" starts from the fields of "add" and gets two switches more: without --password or
    // --generate nothing asks for a new password, and without --no-favorite a mark could be set
    // but not removed.
    QList<OptionDefinition> editOptions = entryFieldOptions(false);
    editOptions.append({u"password"_s, {}, u"Read a new password as the next input line"_s});
    editOptions.append({u"no-favorite"_s, {}, u"Remove the favourite mark"_s});

    return {
        {u"init"_s,
         {},
         u"First-run setup: reads the master password, then the decoy password"_s,
         {{u"no-samples"_s, {}, u"Leave the decoy vault empty instead of filling it with sample entries"_s}},
         &Commands::init,
         vault},
        {u"list"_s,
         {},
         u"The open vault's entries in display order"_s,
         {{u"filter"_s, u"all|favorites|totp"_s, u"Only favourites, or only entries with a TOTP secret"_s},
          {u"search"_s, u"TEXT"_s, u"Only entries whose title, user name or web address contains TEXT"_s},
          json},
         &Commands::list,
         vault},
        {u"show"_s,
         u"ENTRY"_s,
         u"One entry, by id or by a title that names exactly one entry"_s,
         {{u"reveal"_s, {}, u"Show the password and the TOTP secret instead of masking them"_s}, json},
         &Commands::show,
         vault},
        {u"add"_s,
         {},
         u"Add an entry; its password is the next input line (or generated), then the TOTP secret and the notes "
         u"when --totp and --notes ask for them"_s,
         entryFieldOptions(true),
         &Commands::add,
         vault},
        {u"edit"_s, u"ENTRY"_s, u"Change only the fields given"_s, editOptions, &Commands::edit, vault},
        {u"rm"_s, u"ENTRY"_s, u"Delete an entry"_s, {}, &Commands::remove, vault},
        {u"totp"_s,
         u"ENTRY"_s,
         u"The entry's current one-time code and the seconds it has left"_s,
         {{u"at"_s, u"UNIX_SECONDS"_s, u"The code at this time instead of now"_s},
          {u"digits"_s, u"N"_s, u"Number of digits, 1 to 9 (default 6, as the application shows)"_s},
          json},
         &Commands::totp,
         vault},
        {u"generate"_s,
         {},
         u"Print one random password; no vault needed"_s,
         {{u"length"_s, u"N"_s, u"Number of characters (default 20)"_s},
          {u"no-upper"_s, {}, u"No upper-case letters"_s},
          {u"no-lower"_s, {}, u"No lower-case letters"_s},
          {u"no-digits"_s, {}, u"No digits"_s},
          {u"no-symbols"_s, {}, u"No symbols"_s},
          {u"allow-ambiguous"_s, {}, u"Allow the look-alike characters 0 O 1 l I o"_s}},
         &Commands::generate,
         CommandDefinition::Needs::nothing},
        {u"strength"_s,
         {},
         u"Read one line and print its strength score 0-4 and label; no vault needed"_s,
         {},
         &Commands::strength,
         CommandDefinition::Needs::nothing},
        {u"passwd"_s,
         {},
         u"Read the current password, then the new one; changes the master password of the vault it opens"_s,
         {},
         &Commands::passwd,
         vault},
        {u"link"_s,
         {},
         u"Read the master password, then the decoy password; from then on every save and sync of the vault the "
         u"master password opens seals the decoy vault afresh too, so that both files and server slots change together"_s,
         {},
         &Commands::link,
         vault},
        {u"versions"_s,
         {},
         u"The earlier files of the vault the password opens that syncs replaced, newest first (at most 10)"_s,
         {},
         &Commands::versions,
         vault},
        {u"restore-version"_s,
         u"NUMBER"_s,
         u"Make the earlier file with that number (from versions) current again; the next sync merges it"_s,
         {},
         &Commands::restoreVersion,
         vault},
        {u"sync"_s,
         {},
         u"One sync run of every vault, the vault opened by the password giving its key"_s,
         {{u"server"_s, u"URL"_s,
           u"Sync with this server instead of the saved settings (needs --pin; "
           u"the token is read as the next input line; nothing is saved)"_s},
          {u"pin"_s, u"FINGERPRINT"_s, u"SHA-256 fingerprint of the server's certificate"_s},
          json},
         &Commands::sync,
         vault},
        {u"sync-config"_s,
         {},
         u"Save the sync settings (the token is read as an input line and kept in the secret store)"_s,
         {{u"server"_s, u"URL"_s, u"Address of the sync server"_s, true},
          {u"pin"_s, u"FINGERPRINT"_s, u"SHA-256 fingerprint of the server's certificate"_s, true},
          {u"disable"_s, {}, u"Save the settings with sync switched off"_s}},
         &Commands::syncConfig,
         CommandDefinition::Needs::eventLoop},
        {u"export"_s,
         {},
         u"The open vault's entries as a JSON array in clear text, or in another format to a file"_s,
         {{u"json"_s, {}, u"Export as JSON"_s},
          {u"format"_s, u"FORMAT"_s, u"json, kdbx (KeePass 4, password read as the next input line) or keepass-csv"_s},
          {u"output"_s, u"FILE"_s, u"Write to this file (mode 0600, replaced atomically) instead of standard output"_s},
          {u"cipher"_s, u"CIPHER"_s, u"For kdbx: chacha20 (default) or aes"_s},
          {u"kdf-iterations"_s, u"N"_s,
           u"For kdbx: Argon2id with N passes over 1 MiB instead of about a second's work"_s}},
         &Commands::exportEntries,
         vault},
        {u"import"_s,
         u"FILE"_s,
         u"Add the entries of another password manager's file; a KeePass database's password is the next input line"_s,
         {{u"format"_s, u"FORMAT"_s,
           u"auto (default), kdbx, keepass-xml, keepass-csv, bitwarden-json, bitwarden-csv or browser-csv"_s},
          {u"key-file"_s, u"PATH"_s, u"Key file of the KeePass database"_s},
          {u"no-password"_s, {}, u"The KeePass database is opened by its key file alone"_s},
          {u"dry-run"_s, {}, u"Report what would be added and skipped; change nothing"_s},
          json},
         &Commands::importEntries,
         vault},
    };
}

const QString usageHint = u"运行「vellumor-cli --help」查看用法。"_s;

// Wraps the message so that parse() can return it directly as the error side of its std::expected
// result.
std::unexpected<QString> usageError(const QString &message)
{
    return std::unexpected(message);
}

// "--name=value" or "--name": the name and, when written, the value.
std::pair<QString, std::optional<QString>> splitOption(const QString &word)
{
    const qsizetype equals = word.indexOf(u'=');
    if (equals < 0)
        return {word.mid(2), std::nullopt};
    return {word.mid(2, equals - 2), word.mid(equals + 1)};
}

// A lone "-" is an ordinary word. "--" does count as an option word, which is why parse() has to
// test for it before splitting.
bool isOptionWord(const QString &word)
{
    return word.size() > 1 && word.startsWith(u'-');
}

} // namespace

const QList<CommandDefinition> &commands()
{
    // Built on the first call and never changed afterwards. find() and Invocation::command hand
    // out pointers into this list, so it must stay constant and live as long as the program; a
    // list built per call would leave them dangling.
    static const QList<CommandDefinition> table = buildCommands();
    return table;
}

// Exact, case-sensitive match; null for an unknown name. "help" has no row and is not found here,
// since parse() handles it before looking up the command.
const CommandDefinition *find(QStringView name)
{
    for (const CommandDefinition &command : commands()) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

// Checks names, repetition, and whether values and arguments are present, but not what they
// contain: "--length abc" passes as text, and so do options that contradict each other. Conversion
// and range checks are left to the command's function.
std::expected<Invocation, QString> parse(const QStringList &arguments)
{
    Invocation invocation;
    qsizetype index = 0;

    // Global options, up to the command word.
    for (; index < arguments.size(); ++index) {
        const QString &word = arguments[index];
        if (word == u"--help" || word == u"-h") {
            invocation.kind = Invocation::Kind::help;
            return invocation;
        }
        if (word == u"--version") {
            invocation.kind = Invocation::Kind::version;
            return invocation;
        }
        if (!isOptionWord(word))
            break;
        auto [name, value] = splitOption(word);
        // The word and the hint go into one arg() call, which fills both markers in a single pass.
        // With chained calls, a "%2" typed by the user would be taken for a marker.
        if (name != vaultDirOption)
            return usageError(u"未知选项：%1\n%2"_s.arg(word, usageHint));
        if (!value) {
            // Steps onto the value, and the loop's own increment then steps past it. The next word
            // is taken whatever it looks like, so "--vault-dir --help" names a folder called
            // "--help".
            if (++index >= arguments.size())
                return usageError(u"选项 --%1 需要一个值\n%2"_s.arg(name, usageHint));
            value = arguments[index];
        }
        if (invocation.vaultDirectory)
            return usageError(u"选项 --%1 重复\n%2"_s.arg(name, usageHint));
        invocation.vaultDirectory = *value;
    }
    // Reached with no arguments at all and also when only global options were given, as in
    // "--vault-dir DIR". It guarantees that the command word read next exists.
    if (index >= arguments.size())
        return usageError(u"缺少命令\n%1"_s.arg(usageHint));

    const QString &commandWord = arguments[index++];
    if (commandWord == u"help") {
        invocation.kind = Invocation::Kind::help;
        // Plain "help" names no command. Words after the command name are ignored, so "help list
        // extra" still shows the help for "list".
        if (index < arguments.size()) {
            invocation.command = find(arguments[index]);
            if (!invocation.command)
                return usageError(u"未知命令：%1\n%2"_s.arg(arguments[index], usageHint));
        }
        return invocation;
    }
    invocation.command = find(commandWord);
    if (!invocation.command)
        return usageError(u"未知命令：%1\n%2"_s.arg(commandWord, usageHint));
    // The pointer was checked just above, so it can be dereferenced from here on.
    const CommandDefinition &command = *invocation.command;

    bool optionsEnded = false;
    for (; index < arguments.size(); ++index) {
        const QString &word = arguments[index];
        // After "--" every word is positional, which is the only way to name an entry whose title
        // starts with a dash: in "show -- -draft" the marker is dropped and "-draft" becomes the
        // ENTRY argument.
        if (optionsEnded || !isOptionWord(word)) {
            invocation.arguments.append(word);
            continue;
        }
        if (word == u"--") {
            optionsEnded = true;
            continue;
        }
        // Returns before the checks for required options and arguments, so "add --help" works
        // without a title. Words are read in order, though: in "add --bogus --help" the unknown
        // option is reported first.
        if (word == u"-h" || word == u"--help") {
            invocation.kind = Invocation::Kind::help;
            return invocation;
        }
        if (!word.startsWith(u"--"))
            return usageError(u"未知选项：%1\n%2"_s.arg(word, usageHint));
        auto [name, value] = splitOption(word);
        const bool global = name == vaultDirOption;
        // Stays null for the global option, so the tests below must look at global before they use
        // definition.
        const OptionDefinition *definition = global ? nullptr : command.option(name);
        if (!global && !definition)
            return usageError(u"命令 %1 没有选项 --%2\n%3"_s.arg(command.name, name, usageHint));
        const bool takesValue = global || !definition->valueName.isEmpty();
        // An empty value is refused too: "--json=" is an error just like "--json=yes".
        if (!takesValue && value)
            return usageError(u"选项 --%1 不带值\n%2"_s.arg(name, usageHint));
        if (takesValue && !value) {
            if (++index >= arguments.size())
                return usageError(u"选项 --%1 需要一个值\n%2"_s.arg(name, usageHint));
            value = arguments[index];
        }
        if (global) {
            // The same field is filled by the loop before the command word, so giving the folder
            // once on each side of the command is also a repetition.
            if (invocation.vaultDirectory)
                return usageError(u"选项 --%1 重复\n%2"_s.arg(name, usageHint));
            invocation.vaultDirectory = *value;
            continue;
        }
        // Without this test, emplace() would keep the first value and silently drop the second.
        if (invocation.options.contains(name))
            return usageError(u"选项 --%1 重复\n%2"_s.arg(name, usageHint));
        invocation.options.emplace(name, value.value_or(QString()));
    }

    // Can only be decided once all words are read, as options may come in any order. "sync-config
    // --server URL" stops here because --pin is missing.
    for (const OptionDefinition &definition : command.options) {
        if (definition.required && !invocation.has(definition.name))
            return usageError(u"命令 %1 需要选项 --%2\n%3"_s.arg(command.name, definition.name, usageHint));
    }
    // A command takes one positional argument or none, so wanted is also the index of the first
    // surplus word: "show a b" complains about "b", "list a" about "a".
    const qsizetype wanted = command.argumentName.isEmpty() ? 0 : 1;
    if (invocation.arguments.size() < wanted)
        return usageError(u"命令 %1 需要参数 %2\n%3"_s.arg(command.name, command.argumentName, usageHint));
    if (invocation.arguments.size() > wanted)
        return usageError(u"多余的参数：%1\n%2"_s.arg(invocation.arguments.at(wanted), usageHint));
    return invocation;
}

// Required options stand bare and the others in brackets, in table order: "list [--filter
// all|favorites|totp] [--search TEXT] [--json]".
QString synopsis(const CommandDefinition &command)
{
    QString text = command.name;
    if (!command.argumentName.isEmpty())
        text += u' ' + command.argumentName;
    for (const OptionDefinition &option : command.options) {
        QString word = u"--"_s + option.name;
        if (!option.valueName.isEmpty())
            word += u' ' + option.valueName;
        text += option.required ? u" "_s + word : u" ["_s + word + u']';
    }
    return text;
}

QString generalHelp()
{
    // The exit statuses further down are plain text, not derived from ExitCode, so a change there
    // has to be repeated here by hand.
    QString text = u"Usage: vellumor-cli [--vault-dir DIR] COMMAND [OPTIONS]\n"
                   u"\n"
                   u"The Vellumor password vault from the command line. It works on the same vault folder as the\n"
                   u"application (DIR defaults to it).\n"
                   u"\n"
                   u"Passwords are never taken from arguments. On a terminal they are asked for without echo (new\n"
                   u"ones twice); otherwise each is read as one line of standard input, in the order the command\n"
                   u"needs them (the master password first), with only the line break removed.\n"
                   u"\n"
                   u"Commands:\n"_s;
    for (const CommandDefinition &command : commands())
        text += u"  %1\n      %2\n"_s.arg(synopsis(command), command.summary);
    text += u"\n"
            u"Run 'vellumor-cli help COMMAND' or 'vellumor-cli COMMAND --help' for a command's options.\n"
            u"\n"
            u"Exit status:\n"
            u"  0  done\n"
            u"  1  usage error, or input the command refuses (a password too short, a mismatch)\n"
            u"  2  wrong password, or no vault\n"
            u"  3  entry not found, or the title names more than one entry\n"
            u"  4  sync finished with problems\n"
            u"  5  anything else\n"
            u"\n"
            u"Messages go to standard error; results to standard output.\n"_s;
    return text;
}

QString commandHelp(const CommandDefinition &command)
{
    QString text = u"Usage: vellumor-cli [--vault-dir DIR] %1\n\n%2.\n"_s.arg(synopsis(command), command.summary);
    if (!command.argumentName.isEmpty())
        text += u"\n%1 is an entry's id, or a title that names exactly one entry.\n"_s.arg(command.argumentName);
    if (!command.options.isEmpty()) {
        text += u"\nOptions:\n"_s;
        for (const OptionDefinition &option : command.options) {
            QString word = u"--"_s + option.name;
            if (!option.valueName.isEmpty())
                word += u' ' + option.valueName;
            text += u"  %1\n      %2\n"_s.arg(word, option.help);
        }
    }
    // The folder option is not part of command.options, so the loop above can't list it.
    if (command.needs == CommandDefinition::Needs::vault) {
        text += u"\n  --vault-dir DIR\n      The vault folder (default: the application's own)\n"_s;
    }
    return text;
}

} // namespace CommandLine
