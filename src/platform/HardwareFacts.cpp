/*
 * Reads facts about memory, processor, graphics cards and battery out of Linux system files.
 * ReadSystemFile supplies the text, and the parsers go through it with ForEachLine, stopping as
 * soon as they have their answer. ReadGraphicsCards joins most of the helpers: it lists the cards,
 * takes the PCI ids from each uevent and looks up their names in the PCI id database. Functions
 * with a `root` parameter build their paths below it, while the meminfo and cpuinfo parsers get
 * their text from the caller.
 */
#include "platform/HardwareFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace {

// Calls `take(line)` for each line of `text` until it returns false.
template <typename Take>
void ForEachLine(QStringView text, Take take)
{
    // A last line without a newline is still delivered, and a newline at the very end adds no
    // empty line after it.
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        if (!take(text.mid(start, end - start)))
            return;
        start = end + 1;
    }
}

// "KEY=value" lines of a sysfs uevent file.
QString UeventValue(const QString &uevent, QStringView key)
{
    QString value;
    ForEachLine(uevent, [&](QStringView line) {
        // The size test keeps the index in range, and the "=" test stops a key from matching a
        // longer one that begins with it.
        if (line.size() > key.size() && line.startsWith(key) && line[key.size()] == u'=') {
            value = line.mid(key.size() + 1).trimmed().toString();
            return false;
        }
        return true;
    });
    return value;
}

// "PCI_ID=10DE:2484" of a PCI device's uevent.
std::optional<std::pair<unsigned, unsigned>> PciIds(const QString &uevent)
{
    const QString id = UeventValue(uevent, u"PCI_ID");
    const qsizetype colon = id.indexOf(u':');
    if (colon < 0)
        return std::nullopt;
    bool vendorOk = false, deviceOk = false;
    // Both halves are hexadecimal: "10DE:2484" gives 4318 and 9348. If either fails to parse, the
    // whole id is dropped.
    const unsigned vendor = id.left(colon).toUInt(&vendorOk, 16);
    const unsigned device = id.mid(colon + 1).toUInt(&deviceOk, 16);
    if (!vendorOk || !deviceOk)
        return std::nullopt;
    return std::pair(vendor, device);
}

QString Hex4(unsigned id)
{
    // Pads to four lowercase digits, the width of the ids in the database: 0x1f becomes "001f".
    return QStringLiteral("%1").arg(id, 4, 16, QChar(u'0'));
}

QString ReadPciIdDatabase(const QString &root)
{
    const QDir dir(root);
    // The paths are relative on purpose, since QDir::filePath returns an absolute path unchanged
    // and `root` would be lost.
    for (const char *path : {"usr/share/misc/pci.ids", "usr/share/hwdata/pci.ids"}) {
        QString text = ReadSystemFile(dir.filePath(QString::fromLatin1(path)));
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

}  // namespace

QString ReadSystemFile(const QString &path)
{
    // An unreadable file and an empty one look the same to callers: both give empty text.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // /proc files report a size of 0: read to the end rather than by size.
    return QString::fromUtf8(file.readAll());
}

QString MemoryMibFromMeminfo(const QString &meminfo)
{
    // Stays 0 when there is no MemTotal line, so the result is then "0".
    std::uint64_t kib = 0;
    ForEachLine(meminfo, [&](QStringView line) {
        if (!line.startsWith(u"MemTotal:"))
            return true;
        const QStringView rest = line.mid(9).trimmed();
        const qsizetype space = rest.indexOf(u' ');
        // Takes the digits before the unit: "16318464 kB" gives 16318464, and shifting right by 10
        // makes it 15936 MiB.
        kib = rest.left(space).toULongLong();
        return false;
    });
    // kB to MiB is bytes to MiB, shifted the same 20 bits, then taken as a signed 32-bit count.
    return QString::number(static_cast<std::int32_t>(kib >> 10));
}

QString ProcessorNameFromCpuinfo(const QString &cpuinfo)
{
    // The order is the priority: `found` has one slot for each key, and the first filled slot wins
    // wherever its line stood in the file.
    static constexpr QStringView kKeys[] = {u"model name", u"Processor", u"cpu model", u"uarch", u"cpu", u"Hardware"};
    constexpr std::size_t kCount = std::size(kKeys);
    QString found[kCount];
    ForEachLine(cpuinfo, [&](QStringView line) {
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            return true;
        // Keys are exact and case-sensitive: "processor" (lowercase) is the number of a processor.
        const QStringView key = line.left(colon).trimmed();
        const auto at = std::find(std::begin(kKeys), std::end(kKeys), key);
        if (at != std::end(kKeys)) {
            QString &slot = found[at - std::begin(kKeys)];
            // The file repeats its keys for each processor; the first value that is not empty is
            // kept.
            if (slot.isEmpty())
                slot = line.mid(colon + 1).trimmed().toString();
        }
        // Only "model name", the first choice, ends the walk early. Any other key could still be
        // outranked by a later line.
        return found[0].isEmpty();
    });
    // A best match of 50 characters or more gives empty text; lower keys are not tried instead.
    for (const QString &name : found) {
        if (!name.isEmpty())
            return name.size() < 50 ? name : QString();
    }
    return QString();
}

QString PciDeviceName(const QString &database, unsigned vendor, unsigned device)
{
    const QString vendorId = Hex4(vendor);
    const QString deviceId = Hex4(device);
    // Vendor lines: "10de  NVIDIA Corporation"; under each, device lines with one tab and
    // subsystem lines with two. The device classes ("C 03  Display controller") come last.
    auto idThenName = [](QStringView line, const QString &id, QStringView *name) {
        // The line must be longer than the id, because the character after it is read next.
        if (line.size() <= id.size() || line.left(id.size()).compare(id, Qt::CaseInsensitive) != 0)
            return false;
        const QChar after = line[id.size()];
        if (after != u' ' && after != u'\t')
            return false;
        *name = line.mid(id.size()).trimmed();
        return true;
    };
    // These are views into `database`, turned into strings only in the return statements.
    QStringView vendorName, deviceName;
    bool inVendor = false;
    ForEachLine(database, [&](QStringView line) {
        if (line.isEmpty() || line.startsWith(u'#'))
            return true;
        if (line.startsWith(u'\t')) {
            // A subsystem line keeps a tab after the first and so never matches.
            if (inVendor && idThenName(line.mid(1), deviceId, &deviceName))
                return false;
            return true;
        }
        // Inside the wanted vendor, the next unindented line begins another block, so the device
        // is not listed. Before it, "C " means the vendors are over.
        if (inVendor || line.startsWith(u"C "))
            return false;
        inVendor = idThenName(line, vendorId, &vendorName);
        return true;
    });
    // For ids 10de and 2484 the result is "Device 10de:2484" without a vendor, the vendor name and
    // "Device 2484" without a device, else both names.
    if (vendorName.isEmpty())
        return QStringLiteral("Device ") + vendorId + u':' + deviceId;
    if (deviceName.isEmpty())
        return vendorName.toString() + QStringLiteral(" Device ") + deviceId;
    return vendorName.toString() + u' ' + deviceName.toString();
}

std::vector<GraphicsCard> ReadGraphicsCards(const QString &root)
{
    const QDir drm(QDir(root).filePath(QStringLiteral("sys/class/drm")));
    // The anchors leave out connector entries such as "card0-HDMI-A-1".
    static const QRegularExpression cardName(QStringLiteral("^card([0-9]+)$"));
    std::vector<GraphicsCard> cards;
    for (const QString &entry : drm.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch match = cardName.match(entry);
        bool ok = false;
        const int number = match.hasMatch() ? match.captured(1).toInt(&ok) : 0;
        if (ok)
            cards.push_back({number, QString(), QString()});
    }
    // The folder listing is ordered by name, which puts card10 before card2.
    std::sort(cards.begin(), cards.end(),
              [](const GraphicsCard &a, const GraphicsCard &b) { return a.number < b.number; });

    std::optional<QString> database;  // read once, and only when a PCI device asks for it
    for (GraphicsCard &card : cards) {
        const QString entry = QStringLiteral("card") + QString::number(card.number);
        const QString device = drm.filePath(entry + QStringLiteral("/device"));
        const QString uevent = ReadSystemFile(device + QStringLiteral("/uevent"));
        if (const auto ids = PciIds(uevent)) {
            // An empty database also counts as read, so a missing one is not searched for again
            // with each card.
            if (!database)
                database = ReadPciIdDatabase(root);
            card.name = PciDeviceName(*database, ids->first, ids->second);
        } else {
            // Without PCI ids the name is the driver, else the name of the real folder behind the
            // device link, else the entry itself, such as "card0".
            card.name = UeventValue(uevent, u"DRIVER");
            if (card.name.isEmpty())
                card.name = QFileInfo(QFileInfo(device).canonicalFilePath()).fileName();
            if (card.name.isEmpty())
                card.name = entry;
        }
        // driver/module links to /sys/module/<module>, whose name may differ from the driver's.
        card.driverVersion = ReadSystemFile(device + QStringLiteral("/driver/module/version")).trimmed();
    }
    return cards;
}

std::optional<bool> HasSystemBattery(const QString &root)
{
    const QString path = QDir(root).filePath(QStringLiteral("sys/class/power_supply"));
    const QFileInfo folder(path);
    // Unknown is kept apart from "no battery", so the caller chooses what it means; IsNotebook
    // takes it as no.
    if (!folder.isDir() || !folder.isReadable())
        return std::nullopt;
    const QDir supplies(path);
    for (const QString &entry : supplies.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A missing attribute file reads as empty text, which passes the "scope" and "present"
        // tests but not the "type" test.
        auto attribute = [&](const char *name) {
            return ReadSystemFile(supplies.filePath(entry + u'/' + QLatin1String(name))).trimmed();
        };
        // Batteries without a "scope" are the system's; "present" is only written by bays
        // that can be empty.
        if (attribute("type") == QLatin1String("Battery") && attribute("scope") != QLatin1String("Device") &&
            attribute("present") != QLatin1String("0"))
            return true;
    }
    return false;
}

bool HasRenderNode(const QString &root)
{
    const QDir drm(QDir(root).filePath(QStringLiteral("sys/class/drm")));
    static const QRegularExpression node(QStringLiteral("^renderD[0-9]+$"));
    // A missing folder lists no entries and so ends in false.
    for (const QString &name : drm.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (node.match(name).hasMatch())
            return true;
    return false;
}
