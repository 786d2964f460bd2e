// The cache cleaner's rules, its folder deletion and the engine's cookie database.
#include "cleaner/CleanRules.h"
#include "cleaner/CookieDatabase.h"
#include "cleaner/DirectoryTree.h"
#include "cleaner/ProfileCleanup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

namespace {

// Missing parent folders are made first, so a test can name a deep path in one call. An existing
// file is overwritten. The assertion returns from this helper alone: a file that cannot be opened
// marks the test as failed, but the caller goes on.
void WriteFile(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Every entry under `root` (links as links), relative, sorted.
std::set<QString> Entries(const QString &root)
{
    // Hidden brings in dot files such as ".hidden", and System is what makes Qt list links whose
    // target is gone. Without these flags a deletion that left such entries behind would look
    // complete.
    std::set<QString> found;
    const QDir dir(root);
    for (const QFileInfo &info :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        found.insert(info.fileName());
        // isDir() follows links, so the second check is what keeps the walk inside `root`. A
        // surviving link to a folder above it, such as "demo/sub/link-up", would otherwise send
        // the recursion round in a loop.
        if (info.isDir() && !info.isSymLink())
            for (const QString &inner : Entries(info.filePath()))
                found.insert(info.fileName() + u'/' + inner);
    }
    return found;
}

// The columns of the engine's cookie table that the cleaner reads.
struct Row {
    // The texts are borrowed pointers, and the callers pass literals, which outlive the database
    // calls.
    const char *host;
    const char *name;
    const char *path;
    int secure;
    // Compared with the time limit given to the deletion. The tests use small numbers, such as 100
    // and 300 around a limit of 200, since only their order matters.
    qint64 created;
};

void MakeCookieDatabase(const QString &path, const std::vector<Row> &rows)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    // The five columns without a default are the same five that the INSERT below fills. A new NOT
    // NULL column here needs either a default or a place in that statement, or each row's
    // insertion fails.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE cookies(creation_utc INTEGER NOT NULL, host_key TEXT NOT NULL, "
                           "top_frame_site_key TEXT NOT NULL DEFAULT '', name TEXT NOT NULL, value TEXT NOT NULL "
                           "DEFAULT 'v', path TEXT NOT NULL, expires_utc INTEGER NOT NULL DEFAULT 0, is_secure INTEGER NOT NULL, "
                           "is_httponly INTEGER NOT NULL DEFAULT 0, is_persistent INTEGER NOT NULL DEFAULT 0)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const Row &r : rows) {
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO cookies(creation_utc, host_key, name, path, is_secure) VALUES(?,?,?,?,?)",
                           -1, &s, nullptr);
        sqlite3_bind_int64(s, 1, r.created);
        // SQLITE_STATIC tells SQLite not to copy the text, so it must stay valid until the
        // statement is finalized, which happens in the same round of the loop. The length -1 means
        // up to the terminating zero.
        sqlite3_bind_text(s, 2, r.host, -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 3, r.name, -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 4, r.path, -1, SQLITE_STATIC);
        sqlite3_bind_int(s, 5, r.secure);
        // An INSERT yields no rows, so a single step runs it to the end. No transaction is open,
        // so each row is committed by its own step.
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
        // Must come before the close: sqlite3_close refuses with SQLITE_BUSY while a statement is
        // still alive, and the connection would stay open on the file under test.
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
}

// Goes through the cleaner's own reader, so a failed read also appears as an empty set. The
// comparisons therefore expect at least one surviving name. Order and duplicates are lost in the
// set.
std::set<QString> CookieNames(const QString &path)
{
    std::set<QString> names;
    for (const StoredCookie &c : ReadStoredCookies(path))
        names.insert(c.name);
    return names;
}

}  // namespace

TEST(CleanerRules, OnlyYesInAsciiLettersOfEitherCaseConfirms)
{
    const struct {
        const char16_t *text;
        bool confirms;
    } cases[] = {
        {u"yes", true},    {u"YES", true},    {u"Yes", true},     {u"yEs", true},      {u"yes ", false},
        {u" yes", false},  {u"yes\n", false}, {u"ye", false},     {u"", false},        {u"yess", false},
        {u"ｙｅｓ", false}, {u"ＹＥＳ", false}, {u"ye\u017F", false}, {u"y\u00E9s", false}, {u"no", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsConfirmationText(QString::fromUtf16(c.text)), c.confirms) << QString::fromUtf16(c.text).toStdString();
}

TEST(CleanerRules, ThePublishersCookiesGoAndOtherSitesStay)
{
    // Each row runs through both steps: the cookie's fields become an address, and the rule then
    // looks only at that address. A leading dot of the domain is dropped, the secure flag selects
    // https, and an empty path becomes "/". The name may stand in the host or in the path.
    const struct {
        const char *domain;
        const char *path;
        bool secure;
        const char *address;
        bool goes;
    } cases[] = {
        {"127.0.0.1", "/Ostrel", false, "http://127.0.0.1/Ostrel", true},
        {".example.org", "/shop/Ostrel/", true, "https://example.org/shop/Ostrel/", true},
        {"www.Ostrel.com", "/", false, "http://www.Ostrel.com/", true},
        // The engine keeps host names in lower case: the rule is case-sensitive.
        {".ostrel.com", "/", false, "http://ostrel.com/", false},
        {"example.org", "/OSTREL", false, "http://example.org/OSTREL", false},
        {"example.org", "", false, "http://example.org/", false},
    };
    for (const auto &c : cases) {
        const QString address = CookieSourceAddress(c.domain, c.path, c.secure);
        EXPECT_EQ(address, QString(c.address));
        EXPECT_EQ(ShouldDeleteCookie(address), c.goes) << c.address;
    }
    // Anywhere but at the very start.
    EXPECT_FALSE(ShouldDeleteCookie("Ostrel.com/"));
    // Position 1 is already enough. Addresses built from cookies begin with their scheme, so the
    // exception for position 0 does not touch them.
    EXPECT_TRUE(ShouldDeleteCookie("xOstrel"));
}

TEST(CleanerRules, TheTemplateInPixels)
{
    // One unit is 1.5 pixels across and 1.625 down. The edges are scaled and rounded, halves
    // upwards, and the size is the distance between them. For the Flash box, left is 93 * 1.5 =
    // 139.5, so 140, and right is 156 * 1.5 = 234, giving a width of 94. Scaling the width alone
    // would give 94.5 and round to 95.
    const struct {
        QRect units;
        QRect pixels;
    } cases[] = {
        {{0, 0, 170, 78}, {0, 0, 255, 127}},      // the dialog
        {{15, 11, 72, 10}, {23, 18, 108, 16}},    // browser box
        {{93, 11, 63, 10}, {140, 18, 94, 16}},    // Flash box
        {{9, 29, 155, 20}, {14, 47, 232, 33}},    // prompt
        {{21, 53, 40, 14}, {32, 86, 60, 23}},     // confirmation box
        {{81, 53, 44, 14}, {122, 86, 66, 23}},    // start button
        {{2, 3, 164, 72}, {3, 5, 246, 117}},      // wait text
    };
    for (const auto &c : cases)
        EXPECT_EQ(DialogUnitsToPixels(c.units), c.pixels);
}

TEST(CleanerRules, TheNoteForTheNextStartReadsBackAndIgnoresTheRest)
{
    // The time needs 64 bits, so the round trip would also show a value cut down to 32.
    const PendingClean all{true, 13345000000000000, "WebCache-2"};
    EXPECT_EQ(ParsePendingClean(FormatPendingClean(all)), all);
    EXPECT_TRUE(ParsePendingClean(FormatPendingClean({})).IsEmpty());
    // Each line fails by itself: unknown text, a negative or non-numeric time, and folder names
    // that are empty, "..", or contain a slash. The result must be empty, so a bad line may not
    // leave a partial value behind.
    EXPECT_TRUE(ParsePendingClean("../../etc\nrm -rf /\npublisher-cookies-up-to=-5\npublisher-cookies-up-to=x\n"
                                  "http-cache=../home\nhttp-cache=/etc\nhttp-cache=..\nhttp-cache=a/b\nhttp-cache=\n")
                    .IsEmpty());
    // Merging keeps a flag set by either side and the later of the two times. The newer folder
    // name wins unless it is empty: "A" survives "", but gives way to "B".
    EXPECT_EQ(PendingClean({true, 5, "A"}).MergedWith({false, 9, ""}), PendingClean({true, 9, "A"}));
    EXPECT_EQ(PendingClean({false, 9, "A"}).MergedWith({false, 5, "B"}), PendingClean({false, 9, "B"}));
    // 1970-01-01 in the engine's clock.
    EXPECT_EQ(ToEngineTime(QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc())), 11644473600000000LL);
}

TEST(DeleteDirectoryTree, DeletesEverythingInsideAndNothingALinkPointsTo)
{
    QTemporaryDir root;
    const QString target = root.filePath("vandor");
    const QString outside = root.filePath("outside");
    WriteFile(outside + "/keep.txt");
    WriteFile(outside + "/inner/keep2.txt");
    WriteFile(target + "/version.txt");
    WriteFile(target + "/demo/.hidden");
    WriteFile(target + "/demo/sub/deeper/file.bin");
    WriteFile(target + "/demo/WebProfile/Cookies");
    WriteFile(target + "/demo/WebProfile.lock");
    // Has the same folder name as a kept entry but sits at the top level. It must go, which shows
    // that the filter receives the path relative to the target and not just a name.
    WriteFile(target + "/WebProfile/not-a-data-directory-entry");
    // The four links cover a folder outside, a file outside, a folder above the link itself, and
    // nothing at all. Each must be removed as a link, without being followed.
    ASSERT_TRUE(QFile::link(outside, target + "/link-to-folder"));
    ASSERT_TRUE(QFile::link(outside + "/keep.txt", target + "/demo/link-to-file"));
    ASSERT_TRUE(QFile::link(target + "/demo", target + "/demo/sub/link-up"));
    ASSERT_TRUE(QFile::link(root.filePath("nowhere"), target + "/broken-link"));
    const std::set<QString> outsideBefore = Entries(outside);

    // Returning true keeps an entry, and a kept folder keeps its contents without the filter
    // naming them. "demo" survives as well, because it still holds kept entries. Keeping something
    // does not turn the result into false.
    const bool listed = DeleteDirectoryTree(target, [](const QString &relative) {
        return relative == "demo/WebProfile" || relative == "demo/WebProfile.lock";
    });

    EXPECT_TRUE(listed);
    EXPECT_EQ(Entries(target), (std::set<QString>{"demo", "demo/WebProfile", "demo/WebProfile/Cookies",
                                                  "demo/WebProfile.lock"}));
    EXPECT_EQ(Entries(outside), outsideBefore);
}

TEST(DeleteDirectoryTree, AMissingFolderOrALinkInItsPlaceIsLeftAlone)
{
    QTemporaryDir root;
    EXPECT_FALSE(DeleteDirectoryTree(root.filePath("missing")));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("missing")));
    // Qt takes an empty path as the current directory, so this case must be refused before
    // anything is listed.
    EXPECT_FALSE(DeleteDirectoryTree(QString()));

    WriteFile(root.filePath("elsewhere/data.txt"));
    ASSERT_TRUE(QFile::link(root.filePath("elsewhere"), root.filePath("vandor")));
    // The starting folder is held to the same rule as the links inside it: a link there is
    // refused, not resolved, and the data behind it stays.
    EXPECT_FALSE(DeleteDirectoryTree(root.filePath("vandor")));
    EXPECT_TRUE(QFileInfo::exists(root.filePath("elsewhere/data.txt")));

    WriteFile(root.filePath("plain-file"));
    EXPECT_FALSE(DeleteDirectoryTree(root.filePath("plain-file")));
    EXPECT_TRUE(QFileInfo::exists(root.filePath("plain-file")));
}

TEST(DeleteDirectoryTree, OnlyEntriesWhoseFolderResolvesInsideTheBaseMayGo)
{
    QTemporaryDir root;
    WriteFile(root.filePath("base/a/file"));
    WriteFile(root.filePath("other/file"));
    ASSERT_TRUE(QFile::link(root.filePath("other"), root.filePath("base/out")));
    // Resolved here because the temporary folder may itself lie behind a link, while entries are
    // judged by their resolved location.
    const QString base = QFileInfo(root.filePath("base")).canonicalFilePath();
    // What gets resolved is the folder holding the entry, not the entry. "base/out" lies in "base"
    // and may go, though it points elsewhere; "base/out/file" has its folder in "other" and may
    // not. The base itself and a path ending in ".." are refused too.
    const struct {
        QString entry;
        bool may;
    } cases[] = {
        {root.filePath("base/a/file"), true},
        {root.filePath("base/a"), true},
        {root.filePath("base/out"), true},  // the link itself
        {root.filePath("base/out/file"), false},
        {root.filePath("base/a/.."), false},
        {root.filePath("base"), false},
        {root.filePath("other/file"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MayDeleteEntry(base, c.entry), c.may) << c.entry.toStdString();
    // With "/" as the base every path would lie inside it, so such a base permits nothing. An
    // empty base is refused as well, even for an entry accepted above.
    EXPECT_FALSE(MayDeleteEntry("/", "/tmp"));
    EXPECT_FALSE(MayDeleteEntry(QString(), root.filePath("base/a/file")));
}

TEST(CookieDatabase, ReadsTheEngineTableAndDeletesOnlyThePublishersOlderCookies)
{
    QTemporaryDir root;
    const QString db = root.filePath("Cookies");
    MakeCookieDatabase(db, {
                               {"127.0.0.1", "publisher", "/Ostrel", 0, 100},
                               {".example.org", "game", "/a/Ostrel/b", 1, 100},
                               {"127.0.0.1", "later", "/Ostrel", 0, 300},
                               {".ostrel.com", "lowercase", "/", 0, 100},
                               {"example.org", "other", "/", 1, 100},
                           });
    // The checks by index below rely on the rows coming back in the order of insertion.
    const std::vector<StoredCookie> stored = ReadStoredCookies(db);
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_EQ(stored[1].name, "game");
    EXPECT_EQ(stored[1].domain, ".example.org");
    EXPECT_EQ(stored[1].path, "/a/Ostrel/b");
    EXPECT_TRUE(stored[1].secure);
    EXPECT_EQ(stored[1].created, 100);

    // Of the three cookies whose address matches, "publisher" and "game" date from 100 and go,
    // while "later" from 300 is past the limit of 200. The result is the number deleted.
    EXPECT_EQ(DeleteStoredPublisherCookies(db, 200), 2);
    EXPECT_EQ(CookieNames(db), (std::set<QString>{"later", "lowercase", "other"}));

    EXPECT_EQ(DeleteStoredPublisherCookies(root.filePath("missing"), 200), 0);
    // SQLite creates a missing file by default when it opens one, so looking for cookies must not
    // leave an empty database behind.
    EXPECT_FALSE(QFileInfo::exists(root.filePath("missing")));
    EXPECT_TRUE(ReadStoredCookies(root.filePath("missing")).empty());
    WriteFile(root.filePath("garbage"), "not a database");
    // A file that is no database gives -1, distinct from the 0 for nothing to delete. The reader
    // makes no such distinction and returns an empty list in both cases.
    EXPECT_EQ(DeleteStoredPublisherCookies(root.filePath("garbage"), 200), -1);
    EXPECT_TRUE(ReadStoredCookies(root.filePath("garbage")).empty());
}

TEST(ProfileCleanup, TheNextStartRemovesWhatTheNoteNamesAndNothingElse)
{
    QTemporaryDir root;
    const QString profile = root.filePath("WebProfile");
    WriteFile(profile + "/Local Storage/leveldb/000003.log");
    WriteFile(profile + "/Session Storage/000003.log");
    WriteFile(profile + "/Preferences");
    // The cache folders lie beside the profile, not in it, and the note names one of them by its
    // bare folder name.
    WriteFile(root.filePath("WebCache/Cache/Cache_Data/0123456789abcdef_0"));
    WriteFile(root.filePath("WebCache-2/Cache/Cache_Data/0123456789abcdef_0"));
    MakeCookieDatabase(profile + "/Cookies", {{"127.0.0.1", "publisher", "/Ostrel", 0, 100},
                                              {"127.0.0.1", "other", "/", 0, 100}});

    // Nothing noted, nothing removed.
    ApplyPendingProfileCleanup(profile);
    EXPECT_TRUE(QFileInfo::exists(profile + "/Local Storage/leveldb/000003.log"));
    EXPECT_EQ(CookieNames(profile + "/Cookies"), (std::set<QString>{"publisher", "other"}));

    // Two runs leave one note.
    ASSERT_TRUE(AddPendingProfileCleanup(profile, {true, 0, ""}));
    // The second note is merged into the first: the flag from the first run stays, and the time
    // and folder come from this one.
    ASSERT_TRUE(AddPendingProfileCleanup(profile, {false, 200, "WebCache"}));
    QFile note(profile + "/" + kPendingCleanFile);
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    EXPECT_EQ(ParsePendingClean(note.readAll()), PendingClean({true, 200, "WebCache"}));
    note.close();

    ApplyPendingProfileCleanup(profile);
    EXPECT_FALSE(QFileInfo::exists(profile + "/Local Storage"));
    // Both cookies date from 100, below the noted limit of 200, so it is the address alone that
    // saves "other".
    EXPECT_EQ(CookieNames(profile + "/Cookies"), (std::set<QString>{"other"}));
    EXPECT_TRUE(QFileInfo::exists(profile + "/Session Storage/000003.log"));
    EXPECT_TRUE(QFileInfo::exists(profile + "/Preferences"));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("WebCache")));
    // "WebCache" is also the beginning of this folder's name, so the noted name must be matched
    // whole.
    EXPECT_TRUE(QFileInfo::exists(root.filePath("WebCache-2/Cache/Cache_Data/0123456789abcdef_0")));
    // The note is used up once applied. Otherwise each later start would delete newly stored data
    // again.
    EXPECT_FALSE(QFileInfo::exists(profile + "/" + kPendingCleanFile));

    // A note planted as a link is not read.
    WriteFile(root.filePath("planted"), "local-storage\n");
    // Local Storage was removed by the run above, so it is made anew to give the planted note
    // something to delete.
    WriteFile(profile + "/Local Storage/leveldb/000004.log");
    ASSERT_TRUE(QFile::link(root.filePath("planted"), profile + "/" + kPendingCleanFile));
    ApplyPendingProfileCleanup(profile);
    EXPECT_TRUE(QFileInfo::exists(profile + "/Local Storage/leveldb/000004.log"));
    EXPECT_FALSE(AddPendingProfileCleanup(root.filePath("no-profile"), {true, 0, ""}));

    // A note never names the profile itself, nor anything outside its folder.
    ASSERT_TRUE(AddPendingProfileCleanup(profile, {false, 0, "WebProfile"}));
    // "WebProfile" is a plain name without a slash and does lie beside the caches, so its form
    // alone does not rule it out. It has to be recognised as the profile being cleaned.
    ApplyPendingProfileCleanup(profile);
    EXPECT_TRUE(QFileInfo::exists(profile + "/Preferences"));
}
