#include "game/HardwareProfile.h"

#include "platform/HardwareFacts.h"

#include <algorithm>

namespace {

constexpr std::size_t kRecordedAdapters = 8;
constexpr std::size_t kReportedAdapters = 2;
const QString kRoot = QStringLiteral("/");
const QString kNull = QStringLiteral("null");

}  // namespace

QString BuildHardwareReport(const HardwareFacts &facts, const QString &userData)
{
    QString report;
    if (!userData.isEmpty())
        report += QStringLiteral("Stage3D|") + userData + u'|';
    report += QStringLiteral("NoteBook|") + (facts.notebook ? QStringLiteral("yes") : QStringLiteral("no"));
    report += QStringLiteral("|Memory|") + facts.memory;
    report += QStringLiteral("|CPU|") + facts.processorName;
    const std::size_t shown = std::min(facts.adapters.size(), kReportedAdapters);
    for (std::size_t i = 0; i < shown; ++i) {
        const DisplayAdapter &adapter = facts.adapters[i];
        const QString n = QString::number(i);
        report += QStringLiteral("|Display_") + n + u'|' + adapter.name;
        report += QStringLiteral("|GPUVersion_") + n + u'|' + adapter.driverVersion;
        report += QStringLiteral("|GPUDate_") + n + u'|' + adapter.driverDate;
    }
    return report;
}

QString ReadMemoryInfo()
{
    return MemoryMibFromMeminfo(ReadSystemFile(QStringLiteral("/proc/meminfo")));
}

QString ReadProcessorName()
{
    return ProcessorNameFromCpuinfo(ReadSystemFile(QStringLiteral("/proc/cpuinfo")));
}

std::vector<DisplayAdapter> ReadDisplayAdapters(const QString &root)
{
    std::vector<DisplayAdapter> adapters;
    for (const GraphicsCard &card : ReadGraphicsCards(root)) {
        if (adapters.size() == kRecordedAdapters)
            break;
        // Linux records no date for an installed driver; the report has its word for that.
        adapters.push_back({card.name, card.driverVersion.isEmpty() ? kNull : card.driverVersion, kNull});
    }
    return adapters;
}

std::vector<DisplayAdapter> ReadDisplayAdapters()
{
    return ReadDisplayAdapters(kRoot);
}

bool IsNotebook(const QString &root)
{
    // A system battery stands for a battery status other than "no system battery": yes.
    // Without one the percentage is unknown as well, the one combination that says no.
    // Unreadable power status: no, what a desktop (the usual machine without the folder) says.
    return HasSystemBattery(root).value_or(false);
}

bool IsNotebook()
{
    return IsNotebook(kRoot);
}

HardwareFacts CollectHardwareFacts()
{
    HardwareFacts facts;
    facts.memory = ReadMemoryInfo();
    facts.processorName = ReadProcessorName();
    facts.adapters = ReadDisplayAdapters();
    facts.notebook = IsNotebook();
    return facts;
}
