/*
 * Finds the launcher's folders and files and compares or splits paths, leaving the system lookups
 * to the platform functions. GetDataDirectory builds its path and has CreateDirectoryChain make
 * the levels; the other functions do not depend on each other.
 */
#include "core/Environment.h"

#include "core/StartMark.h"
#include "core/Tables.h"
#include "platform/Folders.h"

#include <QDir>
#include <QFileInfo>

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

QString GetDataDirectory()
{
    const QString base = UserDataBase();
    if (base.isEmpty())
        return QString();
    const QString dir = base + QStringLiteral("/Ostrel/vandor/") + GetAgentCode() + u'/';
    // Checked before anything is created; the trailing "/" counts, so 259 characters pass and 260
    // do not.
    if (dir.size() > kMaxPath)
        return QString();
    CreateDirectoryChain(dir);
    return dir;
}

int CreateDirectoryChain(const QString &path)
{
    qsizetype i = 0;
    for (;;) {
        if (i >= path.size())
            return 0;
        const qsizetype j = path.indexOf(u'/', i);
        if (j < 0)
            return 0;
        // For "/a/b/c" this makes "/a" and "/a/b"; the empty prefix before the root "/" is
        // skipped.
        if (j > 0) {
            const QByteArray prefix = QFile::encodeName(path.left(j));
            struct stat st;
            if (::stat(prefix.constData(), &st) != 0 && ::mkdir(prefix.constData(), 0777) != 0)
                return -1;
        }
        i = j + 1;
    }
}

QString GetDesktopDirectory() { return UserDesktopFolder(); }

QString GetModulePath() { return StandInTarget(OwnExecutablePath()); }

QString MakeRandQuery(const QString &prefix)
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const int n = std::rand() % 10000;
    return prefix + QStringLiteral("rand=") + QString::number(n);
}

QString ReencodeViaUtf8(const QString &text)
{
    // The system's narrow code page is UTF-8 here, so the round trip keeps every character.
    return QString::fromLocal8Bit(text.toUtf8());
}

QString ReadInstalledClientPath() { return InstalledClientValue(); }

bool IsSameFolder(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QString ra = QFileInfo(a).canonicalFilePath();
    const QString rb = QFileInfo(b).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so one missing folder is enough
    // to compare both as written.
    if (!ra.isEmpty() && !rb.isEmpty())
        return ra == rb;
    const auto bare = [](QString p) {
        // The size test keeps the root "/" from becoming empty.
        while (p.size() > 1 && p.endsWith(u'/'))
            p.chop(1);
        return p;
    };
    return bare(a) == bare(b);
}

QString FolderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    // "/a/b" gives "/a/", but "/a/" gives itself, so callers wanting the parent must first drop
    // the trailing "/".
    return slash < 0 ? QString() : path.left(slash + 1);
}
