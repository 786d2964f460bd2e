#include "core/SafeFile.h"

#include "core/Environment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CPendingFile::CPendingFile(const QString &path)
{
    const QString folder = FolderOf(path);
    if (folder.isEmpty() || path.size() == folder.size())
        return;
    m_target = QFile::encodeName(path);
    m_temp = QFile::encodeName(folder) + "." + QFile::encodeName(path.mid(folder.size())) + ".new-XXXXXX";
    m_fd = ::mkostemp(m_temp.data(), O_CLOEXEC);
    m_tempExists = m_fd >= 0;
}

CPendingFile::~CPendingFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_tempExists)
        ::unlink(m_temp.constData());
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
    ok = ok && std::rename(m_temp.constData(), m_target.constData()) == 0;
    m_tempExists = !ok;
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
