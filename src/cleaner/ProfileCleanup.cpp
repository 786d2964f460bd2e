/*
 * Carries cleaning of a web profile over to a later start through a note file kept in the profile
 * folder. AddPendingProfileCleanup merges new work into that note; ApplyPendingProfileCleanup
 * reads it, tries each job, and then removes the note or rewrites it with the jobs that failed.
 * The note is all the two share, so a job lasts until it succeeds or is dropped as invalid.
 */
#include "cleaner/ProfileCleanup.h"

#include "cleaner/CleanRules.h"
#include "cleaner/CookieDatabase.h"
#include "cleaner/DirectoryTree.h"
#include "core/Environment.h"
#include "core/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The engine's own names in the profile folder.
const QString kLocalStorage = QStringLiteral("Local Storage");
const QString kCookies = QStringLiteral("Cookies");

QString NotePath(const QString &storagePath) { return storagePath + u'/' + QLatin1String(kPendingCleanFile); }

PendingClean ReadNote(const QString &path)
{
    // Only a plain file of ours: a link planted here is not read.
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.size() > 4096)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return ParsePendingClean(file.readAll());
}

// Removes a folder of the engine's with everything in it; a link in its place goes as a
// link, since the engine would write through it. Whether nothing is left to remove.
bool RemoveEngineFolder(const QString &path)
{
    // QFile::remove takes away the link itself, not the folder it points to.
    if (!DeleteDirectoryTree(path) && QFileInfo(path).isSymLink())
        QFile::remove(path);
    // isDir follows links and is false for a dangling one, so links are tested separately.
    const QFileInfo after(path);
    return !after.isSymLink() && !after.isDir();
}

}  // namespace

void ApplyPendingProfileCleanup(const QString &storagePath)
{
    if (storagePath.isEmpty())
        return;
    const QString note = NotePath(storagePath);
    const PendingClean pending = ReadNote(note);
    if (pending.IsEmpty()) {
        // Also discards a link or an oversized file that ReadNote refused.
        QFile::remove(note);
        return;
    }
    PendingClean left;
    if (pending.localStorage)
        left.localStorage = !RemoveEngineFolder(storagePath + u'/' + kLocalStorage);
    if (!pending.httpCache.isEmpty()) {
        // Without cleanPath a trailing "/" would make FolderOf return the profile folder itself.
        // "/p/web/" becomes "/p/web", so a cache named "c" is sought at "/p/c".
        const QString profile = QDir::cleanPath(storagePath);
        const QString cache = FolderOf(profile) + pending.httpCache;
        // A name that is not plain, or that leads back to the profile, is dropped and not noted
        // again.
        if (IsPlainFolderName(pending.httpCache) && cache != profile && !RemoveEngineFolder(cache))
            left.httpCache = pending.httpCache;
    }
    if (pending.cookiesUpTo > 0) {
        const int deleted = DeleteStoredPublisherCookies(storagePath + u'/' + kCookies, pending.cookiesUpTo);
        qCDebug(lcCleaner) << "publisher cookies removed at start:" << deleted;
        // Only a negative count means failure; zero deleted cookies completes the job.
        if (deleted < 0)
            left.cookiesUpTo = pending.cookiesUpTo;
    }
    if (left.IsEmpty()) {
        QFile::remove(note);
    } else {
        qCWarning(lcCleaner) << "the clean left for this start is not complete; tried again next start";
        WriteFileAtomically(note, FormatPendingClean(left), 0600);
    }
}

bool AddPendingProfileCleanup(const QString &storagePath, const PendingClean &clean)
{
    if (storagePath.isEmpty() || !QFileInfo(storagePath).isDir())
        return false;
    const QString note = NotePath(storagePath);
    // Merging keeps work noted by an earlier clean that no start has carried out yet.
    const PendingClean merged = ReadNote(note).MergedWith(clean);
    if (WriteFileAtomically(note, FormatPendingClean(merged), 0600))
        return true;
    qCWarning(lcCleaner) << "cannot leave the clean for the next start in" << storagePath;
    return false;
}
