#pragma once
// The hardware report the game movie asks for (fscommand "AddUserData"): facts about the
// machine gathered afresh for every request, written in the fixed order the movie reads.
#include <QString>

#include <vector>

struct DisplayAdapter {
    QString name;
    QString driverVersion;  // "null" when the system records none
    QString driverDate;     // "null" when the system records none
};

struct HardwareFacts {
    QString memory;                        // total physical memory in whole MiB, decimal
    QString processorName;                 // empty when unreadable or 50 characters or more
    std::vector<DisplayAdapter> adapters;  // at most 8, in enumeration order
    bool notebook = false;
};

// "Stage3D|<user data>|" (only when the user data is not empty), "NoteBook|yes|no",
// "|Memory|…", "|CPU|…", then Display_i/GPUVersion_i/GPUDate_i for the first two adapters.
// Values go in unchanged: nothing is escaped.
QString BuildHardwareReport(const HardwareFacts &facts, const QString &userData);

// Readers of this machine, each asking the system again.
QString ReadMemoryInfo();
QString ReadProcessorName();
std::vector<DisplayAdapter> ReadDisplayAdapters();
bool IsNotebook();
// All four, in that order.
HardwareFacts CollectHardwareFacts();

// The same two readers on the file system under `root` ("/" for this machine). A power
// supply folder that cannot be read answers no, as a machine without a battery does.
std::vector<DisplayAdapter> ReadDisplayAdapters(const QString &root);
bool IsNotebook(const QString &root);
