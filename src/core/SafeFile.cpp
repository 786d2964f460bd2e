#include "core/SafeFile.h"

#include "core/Environment.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool WriteFileAtomically(const QString &path, const QByteArray &bytes, unsigned mode)
{
    const QString folder = FolderOf(path);
    if (folder.isEmpty() || path.size() == folder.size())
        return false;
    QByteArray tmp = QFile::encodeName(folder) + "." + QFile::encodeName(path.mid(folder.size())) + ".new-XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        data += n;
        left -= n;
    }
    ok = ok && ::fchmod(fd, mode) == 0;
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(tmp.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok)
        ::unlink(tmp.constData());
    return ok;
}
