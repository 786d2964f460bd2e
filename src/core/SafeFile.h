#pragma once
#include <QByteArray>
#include <QString>

#include <cstddef>

// A new file beside `path` that takes its place only when committed: readers see the
// old file or the whole new one, a link planted at `path` is replaced, not followed, and
// a file never committed is removed.
class CPendingFile {
public:
    explicit CPendingFile(const QString &path);
    ~CPendingFile();
    CPendingFile(const CPendingFile &) = delete;
    CPendingFile &operator=(const CPendingFile &) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    bool Write(const char *data, std::size_t size);
    // Sets the mode, flushes to disk and renames over the path.
    bool Commit(unsigned mode);

private:
    QByteArray m_target;
    QByteArray m_temp;
    int m_fd = -1;
    // A second, read-only handle holds the lock: the file is written and closed before its
    // rename, and only this handle is closed under the file's final name.
    int m_lockFd = -1;
    bool m_tempExists = false;
};

// Writes `bytes` to `path` through a pending file.
bool WriteFileAtomically(const QString &path, const QByteArray &bytes, unsigned mode = 0644);

// Removes the pending files for `path` whose writer ended without committing them (killed
// mid-write): a live writer's file is left alone, however young.
void RemoveAbandonedPendingFiles(const QString &path);

// Removes what a process ended mid-write left of pending files for `path` (".name.new-*"
// beside it), when older than `olderThanSeconds`: a younger one may be another launcher's
// request in progress.
void RemoveStalePendingFiles(const QString &path, int olderThanSeconds);
