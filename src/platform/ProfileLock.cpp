#include "platform/ProfileLock.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

Q_LOGGING_CATEGORY(lcProfile, "torvane.profile")

namespace {

// Byte 2n is held while a launcher uses profile n; byte 2n + 1 while it also means to stay.
off_t InUseByte(int slot) { return 2 * slot; }
off_t StayingByte(int slot) { return 2 * slot + 1; }

struct flock OneByte(short type, off_t byte)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return lock;
}

bool TryLock(int fd, off_t byte)
{
    struct flock lock = OneByte(F_WRLCK, byte);
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void Unlock(int fd, off_t byte)
{
    struct flock lock = OneByte(F_UNLCK, byte);
    ::fcntl(fd, F_OFD_SETLK, &lock);
}

bool IsLocked(int fd, off_t byte)
{
    struct flock lock = OneByte(F_WRLCK, byte);
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

bool Take(int fd, int slot)
{
    if (!TryLock(fd, InUseByte(slot)))
        return false;
    // Only the holder of the first byte ever takes the second, so this cannot fail for
    // another launcher; should the system refuse it anyway, the slot reads as leaving,
    // which costs a newcomer a bounded wait and nothing else.
    if (!TryLock(fd, StayingByte(slot)))
        qCWarning(lcProfile) << "could not mark profile" << slot << "as staying:" << strerror(errno);
    return true;
}

}  // namespace

CProfileLock::~CProfileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Open-file-description locks: they belong to this one descriptor, so no other open of the
// same file elsewhere in the process can drop them by accident.
int CProfileLock::Acquire(const QString &lockPath, int slotCount, std::chrono::milliseconds waitForLeaving)
{
    if (m_slot >= 0)
        return m_slot;
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        qCWarning(lcProfile) << "cannot open the profile lock" << lockPath << strerror(errno);
        return -1;
    }
    // A slot once seen leaving stays awaited even after its holder has gone, so the newcomer
    // takes that slot and not a lower free one.
    std::vector<bool> awaited(slotCount, false);
    const auto deadline = std::chrono::steady_clock::now() + waitForLeaving;
    for (;;) {
        bool waiting = false;
        for (int slot = 0; slot < slotCount; ++slot) {
            if (!awaited[slot] && !(IsLocked(fd, InUseByte(slot)) && !IsLocked(fd, StayingByte(slot))))
                continue;
            awaited[slot] = true;
            if (Take(fd, slot))
                return m_fd = fd, m_slot = slot;
            if (IsLocked(fd, StayingByte(slot)))
                awaited[slot] = false;  // another newcomer was quicker and stays
            else
                waiting = true;
        }
        if (!waiting || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (int slot = 0; slot < slotCount; ++slot)
        if (Take(fd, slot))
            return m_fd = fd, m_slot = slot;
    qCWarning(lcProfile) << "every profile is in use";
    ::close(fd);
    return -1;
}

bool CProfileLock::Hold(const QString &lockPath, int slot)
{
    if (m_fd >= 0)
        return false;
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (!TryLock(fd, InUseByte(slot))) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_slot = slot;
    return true;
}

void CProfileLock::MarkLeaving()
{
    if (m_slot >= 0)
        Unlock(m_fd, StayingByte(m_slot));
}

namespace {
// Never destroyed: the slot is the process's until it ends.
CProfileLock &ProcessLock()
{
    static auto *lock = new CProfileLock;
    return *lock;
}
}  // namespace

int AcquireProfileSlot(const QString &lockPath, int slotCount, std::chrono::milliseconds waitForLeaving)
{
    return ProcessLock().Acquire(lockPath, slotCount, waitForLeaving);
}

void MarkProfileLeaving() { ProcessLock().MarkLeaving(); }
