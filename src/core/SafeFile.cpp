#include "core/SafeFile.h"

#include "core/Environment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

CPendingFile::CPendingFile(const QString &path)
{
    const QString folder = FolderOf(path);
    if (folder.isEmpty() || path.size() == folder.size())
        return;
    m_target = QFile::encodeName(path);
    const QByteArray pattern =
        QFile::encodeName(folder) + "." + QFile::encodeName(path.mid(folder.size())) + ".new-XXXXXX";
    // The writer holds a lock on its file until it is committed or gone, so a cleaner can
    // tell a live writer's file from a dead one's. A cleaner may take a file in the moment
    // between its creation and the lock: then it is no longer at its name, and we start over.
    for (int attempt = 0; attempt < 3 && m_fd < 0; ++attempt) {
        m_temp = pattern;
        const int fd = ::mkostemp(m_temp.data(), O_CLOEXEC);
        if (fd < 0)
            return;
        const int lockFd = ::open(m_temp.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat own, locked, named;
        if (lockFd >= 0 && ::flock(lockFd, LOCK_EX) == 0 && ::fstat(fd, &own) == 0 && ::fstat(lockFd, &locked) == 0 &&
            ::lstat(m_temp.constData(), &named) == 0 && own.st_ino == named.st_ino && own.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino && locked.st_dev == named.st_dev) {
            m_fd = fd;
            m_lockFd = lockFd;
        } else {
            ::close(fd);
            if (lockFd >= 0)
                ::close(lockFd);
        }
    }
    m_tempExists = m_fd >= 0;
}

CPendingFile::~CPendingFile()
{
    if (m_tempExists)
        ::unlink(m_temp.constData());
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

bool CPendingFile::Write(const char *data, std::size_t size)
{
    while (m_fd >= 0 && size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return m_fd >= 0;
}

bool CPendingFile::Commit(unsigned mode)
{
    if (m_fd < 0)
        return false;
    bool ok = ::fchmod(m_fd, mode) == 0 && ::fsync(m_fd) == 0;
    ok = (::close(m_fd) == 0) && ok;
    m_fd = -1;
    // The lock covers the file until it has its name; the target is never open for writing.
    ok = ok && std::rename(m_temp.constData(), m_target.constData()) == 0;
    m_tempExists = !ok;
    ::close(m_lockFd);
    m_lockFd = -1;
    return ok;
}

bool WriteFileAtomically(const QString &path, const QByteArray &bytes, unsigned mode)
{
    CPendingFile file(path);
    return file.Write(bytes.constData(), static_cast<std::size_t>(bytes.size())) && file.Commit(mode);
}

void RemoveStalePendingFiles(const QString &path, int olderThanSeconds)
{
    const QFileInfo target(path);
    QDir folder = target.absoluteDir();
    const QDateTime limit = QDateTime::currentDateTime().addSecs(-olderThanSeconds);
    const QStringList pattern{u'.' + target.fileName() + QStringLiteral(".new-*")};
    for (const QFileInfo &pending : folder.entryInfoList(pattern, QDir::Files | QDir::Hidden | QDir::System)) {
        if (!pending.isSymLink() && pending.lastModified() < limit)
            QFile::remove(pending.filePath());
    }
}

void RemoveAbandonedPendingFiles(const QString &path)
{
    const QFileInfo target(path);
    QDir folder = target.absoluteDir();
    const QStringList pattern{u'.' + target.fileName() + QStringLiteral(".new-*")};
    for (const QFileInfo &pending : folder.entryInfoList(pattern, QDir::Files | QDir::Hidden | QDir::System)) {
        const QByteArray name = QFile::encodeName(pending.filePath());
        const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Free: its writer ended without committing it.
        struct stat own, named;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &own) == 0 && S_ISREG(own.st_mode) &&
            ::lstat(name.constData(), &named) == 0 && own.st_ino == named.st_ino && own.st_dev == named.st_dev)
            ::unlink(name.constData());
        ::close(fd);
    }
}
