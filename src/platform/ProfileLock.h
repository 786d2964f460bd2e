#pragma once
#include <QLoggingCategory>
#include <QString>

#include <chrono>

Q_DECLARE_LOGGING_CATEGORY(lcProfile)

// Each running launcher has a web profile folder to itself: slot n of a lock file in the data
// directory stands for profile n. A launcher on its way out (relaunching itself, handing
// over to an update, quitting) says so, and a newcomer waits for that launcher's slot rather
// than taking another: the relaunched launcher keeps its cookies and storage. A launcher that
// stays (a second account) leaves the newcomer to the next free slot at once.
class CProfileLock {
public:
    CProfileLock() = default;
    ~CProfileLock();
    CProfileLock(const CProfileLock &) = delete;
    CProfileLock &operator=(const CProfileLock &) = delete;

    // Takes a slot of the lock file at `lockPath` and keeps it until this object goes;
    // returns its number, or -1 when the file cannot be used or every slot is busy. Waits at
    // most `waitForLeaving` for a launcher that is leaving.
    int Acquire(const QString &lockPath, int slotCount, std::chrono::milliseconds waitForLeaving);
    // From now on a newcomer may wait for this slot. Does nothing when none is held.
    void MarkLeaving();
    // Holds slot `slot` of the lock file at `lockPath` while no launcher uses it, as one on
    // its way out would (a newcomer waits for it rather than taking another); false when a
    // launcher holds it or the file cannot be used.
    bool Hold(const QString &lockPath, int slot);

private:
    int m_fd = -1;
    int m_slot = -1;
};

// The process's own lock, kept for the life of the process.
int AcquireProfileSlot(const QString &lockPath, int slotCount, std::chrono::milliseconds waitForLeaving);
void MarkProfileLeaving();
