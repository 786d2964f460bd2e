#pragma once
// Facts about this machine as Linux records them in /proc and /sys. The parsers take the
// text of those files; the folder walks take the root of the file system to read, "/" for
// this machine. A file that cannot be read counts as empty, a folder as absent.
#include <QString>

#include <optional>
#include <vector>

// The whole text of a small system file (/proc, /sys, the PCI id database); empty when it
// cannot be read.
QString ReadSystemFile(const QString &path);

// Total physical memory in whole MiB from the text of /proc/meminfo (its "MemTotal" line,
// in kB), written in decimal as a signed 32-bit number: the fraction is dropped and a
// total of 2 PiB or more wraps. "0" when there is no such line.
QString MemoryMibFromMeminfo(const QString &meminfo);

// The processor's brand name from the text of /proc/cpuinfo, without the blanks the
// kernel leaves around it: the first "model name". Processors that have none (ARM, RISC-V,
// PowerPC, MIPS) give the first of "Processor", "cpu model", "uarch", "cpu", "Hardware"
// that has a value. Empty when none is found, and when the name has 50 characters or more:
// a name must fit 49 characters to be reported at all.
QString ProcessorNameFromCpuinfo(const QString &cpuinfo);

// The name of PCI device vendor:device in the text of the PCI id database (pci.ids), as
// lspci writes it: "<vendor name> <device name>"; "<vendor name> Device dddd" when only
// the vendor is listed; "Device vvvv:dddd" when neither is (ids in lowercase hex).
QString PciDeviceName(const QString &database, unsigned vendor, unsigned device);

// One DRM card, /sys/class/drm/cardN.
struct GraphicsCard {
    int number = 0;  // N
    // The device's name: from the PCI id database for a PCI device; otherwise (simpledrm,
    // vkms, virtio) the bound driver's name, else the name of the device's own folder,
    // else "cardN".
    QString name;
    // The version the driver's module records (/sys/module/<module>/version): out-of-tree
    // drivers such as nvidia have one, most in-tree drivers do not (then empty). Linux
    // keeps no date for an installed driver, so there is no date to report.
    QString driverVersion;
};

// The DRM cards under <root>/sys/class/drm in card-number order (card2 before card10);
// connectors (card0-HDMI-A-1), render nodes and other entries are not cards. Names come
// from the PCI id database under root: usr/share/misc/pci.ids, else usr/share/hwdata/pci.ids.
std::vector<GraphicsCard> ReadGraphicsCards(const QString &root = QStringLiteral("/"));

// Whether <root>/sys/class/drm has a render node (renderDN): a driver that can draw, which
// display-only drivers (simpledrm, a plain frame buffer) never offer.
bool HasRenderNode(const QString &root = QStringLiteral("/"));

// Whether <root>/sys/class/power_supply lists a system battery: a supply of type "Battery"
// whose scope is not "Device" (the battery of a mouse or a game pad) and that is not
// reported absent from its bay. Nothing when the folder does not exist or cannot be read.
std::optional<bool> HasSystemBattery(const QString &root = QStringLiteral("/"));
