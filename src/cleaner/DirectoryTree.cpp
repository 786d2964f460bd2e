/*
 * Removes a folder tree depth first. DeleteDirectoryTree resolves the top folder once, and that
 * resolved path is the fixed boundary for the whole walk. DeleteContents tests each entry against
 * it through MayDeleteEntry and goes on after a failed removal, so one stuck file does not stop
 * the rest.
 */
#include "cleaner/DirectoryTree.h"

#include "cleaner/CleanRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// A link of any kind the system knows; never entered.
bool IsLink(const QFileInfo &info) { return info.isSymLink() || info.isJunction(); }

bool IsInside(const QString &resolvedBase, const QString &resolved)
{
    // The added slash keeps a sibling out: "/a/cache2" is not inside "/a/cache".
    return resolved == resolvedBase || resolved.startsWith(resolvedBase + u'/');
}

void DeleteContents(const QString &resolvedBase, const QString &folder, const QString &relative,
                    const KeepEntry &keep)
{
    // A folder that no longer exists resolves to an empty path and ends the walk here too.
    if (!IsInside(resolvedBase, QFileInfo(folder).canonicalFilePath()))
        return;
    // Hidden and system entries must be listed as well, or they would stay behind and keep rmdir
    // from succeeding.
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : names) {
        const QString entry = folder + u'/' + name;
        const QString entryRelative = relative.isEmpty() ? name : relative + u'/' + name;
        // The folders above a kept entry stay as well, since rmdir removes only empty ones.
        if (keep && keep(entryRelative))
            continue;
        if (!MayDeleteEntry(resolvedBase, entry)) {
            qCWarning(lcCleaner) << "left outside the folder being cleaned:" << entry;
            continue;
        }
        const QFileInfo info(entry);
        // isDir follows links, so the link test comes first; a link to a folder goes to the remove
        // branch instead of being entered.
        if (!IsLink(info) && info.isDir()) {
            DeleteContents(resolvedBase, entry, entryRelative, keep);
            // Asked again because emptying the folder took time in which its parent may have
            // changed.
            if (MayDeleteEntry(resolvedBase, entry) && !QDir().rmdir(entry))
                qCDebug(lcCleaner) << "folder stays:" << entry;
        } else if (!QFile::remove(entry)) {
            qCDebug(lcCleaner) << "file stays:" << entry;
        }
    }
}

}  // namespace

bool MayDeleteEntry(const QString &resolvedBase, const QString &entry)
{
    // With an empty base, IsInside would look for the prefix "/" and accept every path that starts
    // at the root.
    if (resolvedBase.isEmpty() || resolvedBase == QLatin1String("/"))
        return false;
    const QFileInfo info(entry);
    const QString name = info.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    const QString folder = QFileInfo(info.path()).canonicalFilePath();
    return !folder.isEmpty() && IsInside(resolvedBase, folder);
}

bool DeleteDirectoryTree(const QString &path, const KeepEntry &keep)
{
    // Drops a trailing slash, so that the link test sees the entry itself.
    const QString top = QDir::cleanPath(path);
    const QFileInfo info(top);
    if (top.isEmpty() || IsLink(info) || !info.isDir()) {
        qCDebug(lcCleaner) << "nothing to delete at" << path;
        return false;
    }
    const QString base = info.canonicalFilePath();
    if (base.isEmpty() || base == QLatin1String("/"))
        return false;
    DeleteContents(base, top, QString(), keep);
    // The folder itself was checked to be a real folder, not a link, above.
    if (!QDir().rmdir(top))
        qCDebug(lcCleaner) << "folder stays:" << top;
    // True means the walk took place, not that everything is gone.
    return true;
}
