/*
 * Builds one fixed set of entries and a table of filters and searches with the titles each must
 * find. Both functions use the same title constants, so an expected title has exactly the code
 * points of the stored one, even where two spellings look alike on screen. A case lists its titles
 * in the order entries() returns them, so reordering, adding or renaming an entry means going
 * through the expectations in cases() as well.
 */
#include "EntryQueryCases.h"

#include "TestEntries.h"

namespace EntryQueryCases {
namespace {

// The same accented letter in both of Unicode's spellings, written out so that no editor merges them.
const QString composedE = QStringLiteral("\u00e9");
// A plain e followed by the combining acute accent U+0301: two UTF-16 units where composedE has
// one. QString's == compares units, so the two forms differ until both sides are normalized.
const QString decomposedE = QStringLiteral("e\u0301");
const QString composedCapitalE = QStringLiteral("\u00c9");

// The two cafés differ in the spelling of their é, this one composed and the next decomposed. A
// search typed in either form can therefore find both only if the query evens out the spelling of
// titles and of the search text.
const QString cafeRouge = QStringLiteral("Caf") + composedE + QStringLiteral(" Rouge");
const QString cafeNoir = QStringLiteral("Caf") + decomposedE + QStringLiteral(" Noir");
const QString ecole = composedCapitalE + QStringLiteral("COLE");
// Lower-casing letter by letter gives the medial σ at the end, while a user may type the final ς.
// Together with the word below, this makes the query treat all three sigmas as one letter.
const QString street = QStringLiteral("\u039f\u0394\u039f\u03a3"); // ΟΔΟΣ, capital sigma
const QString word = QStringLiteral("\u03bb\u03bf\u03b3\u03bf\u03c2"); // λογος, final sigma
const QString bank = QStringLiteral("中国银行");
const QString gitHub = QStringLiteral("GitHub");

// The id comes from the number, so it is the same on each run, and all entries share one
// timestamp, so updatedAt cannot tell them apart. The caller sets favourite, secret, notes and
// password afterwards.
VaultEntry entry(int number, const QString &title, const QString &username, const QString &url)
{
    VaultEntry made = TestEntries::make(title, 1'700'000'000, TestEntries::idNumber(number));
    made.username = username;
    made.url = url;
    return made;
}

} // namespace

QList<VaultEntry> entries()
{
    VaultEntry rouge = entry(1, cafeRouge, QStringLiteral("marie"), QStringLiteral("cafe-rouge.fr"));
    rouge.isFavorite = true;
    rouge.totpSecret = QString(); // present but empty: no one-time codes
    // The same word is in the password of the next entry, so a single search for it shows a leak
    // from either field.
    rouge.notes = QStringLiteral("needle in the notes");
    VaultEntry noir = entry(2, cafeNoir, QStringLiteral("noir"), QString());
    noir.totpSecret = QStringLiteral("JBFHX9CSUMMI2IFV");
    noir.password = QStringLiteral("needle in the password");
    // The address is spelled without the accent, so only the title can satisfy the accented
    // searches for this entry.
    VaultEntry school = entry(3, ecole, QString(), QStringLiteral("ecole.example"));
    VaultEntry greekStreet = entry(4, street, QString(), QString());
    VaultEntry greekWord = entry(5, word, QString(), QString());
    VaultEntry chinese = entry(6, bank, QStringLiteral("zhang.san"), QStringLiteral("https://www.boc.cn"));
    chinese.isFavorite = true;
    chinese.totpSecret = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
    chinese.notes = QStringLiteral("柜台 pin 1234");
    VaultEntry git = entry(7, gitHub, QStringLiteral("octocat"), QStringLiteral("github.com"));
    git.password = QStringLiteral("hunter2");
    git.isFavorite = true;
    return {rouge, noir, school, greekStreet, greekWord, chinese, git};
}

QList<Case> cases()
{
    // Expected by the searches that differ only in how the é is typed: composed, decomposed or
    // capital.
    const QStringList bothCafes {cafeRouge, cafeNoir};
    // In "the accent is not dropped" the trailing space matters: "cafe" alone would match the
    // address cafe-rouge.fr, while "cafe " is in no address and would match a title only if its
    // accent were lost. The combined cases need filter and search to hold together: both cafés
    // match the typed text, but only Rouge is a favourite and only Noir has a secret that is not
    // empty.
    return {
        {"no search keeps every entry",
         EntryFilter::all,
         QString(),
         {cafeRouge, cafeNoir, ecole, street, word, bank, gitHub}},
        {"composed search finds both spellings", EntryFilter::all, QStringLiteral("caf") + composedE, bothCafes},
        {"decomposed search finds both spellings", EntryFilter::all, QStringLiteral("caf") + decomposedE, bothCafes},
        {"capital accented search finds both spellings", EntryFilter::all, QStringLiteral("CAF") + composedCapitalE,
         bothCafes},
        {"small composed letter finds the capital", EntryFilter::all, composedE + QStringLiteral("cole"), {ecole}},
        {"small decomposed letter finds the capital", EntryFilter::all, decomposedE + QStringLiteral("cole"), {ecole}},
        {"the accent is not dropped", EntryFilter::all, QStringLiteral("cafe "), {}},
        {"medial sigma finds the capital", EntryFilter::all, QStringLiteral("\u03bf\u03b4\u03bf\u03c3"), {street}},
        {"final sigma finds the capital", EntryFilter::all, QStringLiteral("\u03bf\u03b4\u03bf\u03c2"), {street}},
        {"capital sigma finds the final one",
         EntryFilter::all,
         QStringLiteral("\u039b\u039f\u0393\u039f\u03a3"),
         {word}},
        {"Chinese substring", EntryFilter::all, QStringLiteral("银行"), {bank}},
        {"web address", EntryFilter::all, QStringLiteral("BOC.cn"), {bank}},
        {"user name", EntryFilter::all, QStringLiteral("OCTO"), {gitHub}},
        {"never notes", EntryFilter::all, QStringLiteral("柜台"), {}},
        {"never notes or passwords", EntryFilter::all, QStringLiteral("needle"), {}},
        {"never passwords", EntryFilter::all, QStringLiteral("hunter2"), {}},
        {"never TOTP secrets", EntryFilter::all, QStringLiteral("jbswy"), {}},
        {"favourites", EntryFilter::favorites, QString(), {cafeRouge, bank, gitHub}},
        {"totp skips an empty secret", EntryFilter::totp, QString(), {cafeNoir, bank}},
        {"search within favourites", EntryFilter::favorites, QStringLiteral("caf") + decomposedE, {cafeRouge}},
        {"search within totp", EntryFilter::totp, QStringLiteral("CAF") + composedCapitalE, {cafeNoir}},
        {"search outside the filter", EntryFilter::totp, QStringLiteral("git"), {}},
    };
}

} // namespace EntryQueryCases
