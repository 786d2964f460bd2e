// The hardware report: its text, and the facts read from /proc and /sys text and from a
// small /sys tree in a temporary folder.
#include "game/HardwareProfile.h"
#include "platform/HardwareFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One row of the report table. HardwareFacts is filled by position in the rows, as memory,
// processor, adapters and notebook flag, so changing the order of its members breaks or silently
// alters them.
struct ReportCase {
    const char *what;
    HardwareFacts facts;
    QString userData;
    QString report;
};

// One row for a parser of /proc text, shared by the memory and processor tests: text is the file's
// content, so no file is needed.
struct TextCase {
    const char *what;
    QString text;
    QString expected;
};

// A file system root in a temporary folder, with the links sysfs has.
class FakeRoot {
public:
    QString Path() const { return m_dir.path(); }
    QString Abs(const QString &relative) const { return m_dir.filePath(relative); }
    // Creates or overwrites a file, along with its parent folders. ASSERT_TRUE returns from the
    // function it stands in, so this has to return void, and a failure here ends only this helper
    // while the calling test runs on.
    void File(const QString &relative, const QByteArray &text) const
    {
        // Opening a file for writing does not create missing folders.
        QDir().mkpath(QFileInfo(Abs(relative)).path());
        QFile file(Abs(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << relative.toStdString();
        file.write(text);
    }
    void Folder(const QString &relative) const { QDir().mkpath(Abs(relative)); }
    // Both paths are relative to the fake root, but the link stores an absolute target. The target
    // need not exist, though the link name must be new, because QFile::link fails on an existing
    // name.
    void Link(const QString &relative, const QString &target) const
    {
        QDir().mkpath(QFileInfo(Abs(relative)).path());
        ASSERT_TRUE(QFile::link(Abs(target), Abs(relative))) << relative.toStdString();
    }

    // /sys/class/drm/cardN -> <device>/drm/cardN, whose "device" links back to the device
    // folder; the driver's module folder gets a version file when `version` is given.
    void Card(int number, const QString &device, const QByteArray &uevent, const QString &driver = QString(),
              const char *version = nullptr) const
    {
        const QString card = QStringLiteral("card") + QString::number(number);
        const QString cardFolder = device + QStringLiteral("/drm/") + card;
        // The uevent text belongs to the device, not to the card. It is where a reader finds the
        // PCI id and the driver name.
        File(device + QStringLiteral("/uevent"), uevent);
        File(cardFolder + QStringLiteral("/dev"), "226:" + QByteArray::number(number) + "\n");
        Link(cardFolder + QStringLiteral("/device"), device);
        Link(QStringLiteral("sys/class/drm/") + card, cardFolder);
        // A device without a driver gets no driver link, so no version can be found for it.
        if (driver.isEmpty())
            return;
        const QString driverFolder = QStringLiteral("sys/bus/pci/drivers/") + driver;
        const QString moduleFolder = QStringLiteral("sys/module/") + driver;
        // The module folder is made even without a version, which sets up a loaded driver that
        // publishes none. It must also exist before the check below, because QFileInfo::exists
        // follows links and reports a dangling one as missing.
        Folder(moduleFolder);
        if (version)
            File(moduleFolder + QStringLiteral("/version"), QByteArray(version) + "\n");
        // Cards with the same driver share this folder, and linking a second time would fail.
        if (!QFileInfo::exists(Abs(driverFolder + QStringLiteral("/module"))))
            Link(driverFolder + QStringLiteral("/module"), moduleFolder);
        // This completes the path from a card to its version: device, driver, module, version.
        Link(device + QStringLiteral("/driver"), driverFolder);
    }

    // /sys/class/power_supply/<name> with the attributes given (an empty value: no such file).
    void Supply(const QString &name, const char *type, const char *scope = "", const char *present = "") const
    {
        // The attributes live in a device folder and the class entry is only a link to it, as in
        // sysfs, so a reader has to follow links.
        const QString folder = QStringLiteral("sys/devices/supplies/") + name;
        File(folder + QStringLiteral("/type"), QByteArray(type) + "\n");
        if (*scope)
            File(folder + QStringLiteral("/scope"), QByteArray(scope) + "\n");
        if (*present)
            File(folder + QStringLiteral("/present"), QByteArray(present) + "\n");
        Link(QStringLiteral("sys/class/power_supply/") + name, folder);
    }

private:
    // Removes the whole tree when the root goes out of scope, so a FakeRoot must outlive every
    // read from its path.
    QTemporaryDir m_dir;
};

// Indentation carries the meaning: no tab is a vendor, one tab a device of the vendor above, two
// tabs a subsystem of the device above. The class list at the end has the same shape, so its "00"
// line must not be taken for a device.
const QByteArray kPciIds =
    "# pci.ids excerpt\n"
    "#\tsyntax: vendor  vendor_name\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
    "8086  Intel Corporation\n"
    "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
    "\t\t1028 0869  Vostro 3470\n"
    "10de  NVIDIA Corporation\n"
    "\t2484  GA104 [GeForce RTX 3070]\n"
    "\t\t1458 2d04  GA104 Gaming\n"
    "\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

}  // namespace

// Fields are joined by bars as name and value, and the user data field is left out when it is
// empty. Nothing is escaped, so a bar inside a value, as in the adapter "a|b", looks just like a
// separator to whoever reads the report.
TEST(HardwareProfile, ReportIsWrittenInItsFixedOrderWithValuesUnescaped)
{
    const DisplayAdapter a{"A", "V", "D"};
    const DisplayAdapter b{"B", "V1", "D1"};
    const DisplayAdapter c{"C", "V2", "D2"};
    // The number in each field name is the adapter's place in the list, counted from 0. The third
    // adapter c must leave no trace, so there is no third tail.
    const QString tail1 = "|Display_0|A|GPUVersion_0|V|GPUDate_0|D";
    const QString tail2 = tail1 + "|Display_1|B|GPUVersion_1|V1|GPUDate_1|D1";
    const std::vector<ReportCase> cases = {
        {"one adapter with user data", {"4096", "P", {a}, false}, "S",
         "Stage3D|S|NoteBook|no|Memory|4096|CPU|P" + tail1},
        {"empty user data starts at the notebook field", {"4096", "P", {a}, false}, "",
         "NoteBook|no|Memory|4096|CPU|P" + tail1},
        {"user data x, a notebook", {"4096", "P", {a}, true}, "x", "Stage3D|x|NoteBook|yes|Memory|4096|CPU|P" + tail1},
        {"no adapter ends at the processor", {"8192", "P", {}, true}, "", "NoteBook|yes|Memory|8192|CPU|P"},
        {"empty processor name", {"8192", "", {}, false}, "", "NoteBook|no|Memory|8192|CPU|"},
        {"two adapters", {"4096", "P", {a, b}, false}, "", "NoteBook|no|Memory|4096|CPU|P" + tail2},
        {"three adapters: only the first two", {"4096", "P", {a, b, c}, false}, "",
         "NoteBook|no|Memory|4096|CPU|P" + tail2},
        {"no date, version kept", {"4096", "P", {{"A", "550.54.14", "null"}}, false}, "",
         "NoteBook|no|Memory|4096|CPU|P|Display_0|A|GPUVersion_0|550.54.14|GPUDate_0|null"},
        {"markup and bars unescaped", {"1", "<b>&amp;", {{"a|b", "<v>", "\"d\""}}, false}, "<x>|&",
         "Stage3D|<x>|&|NoteBook|no|Memory|1|CPU|<b>&amp;|Display_0|a|b|GPUVersion_0|<v>|GPUDate_0|\"d\""},
    };
    for (const ReportCase &c : cases)
        EXPECT_EQ(BuildHardwareReport(c.facts, c.userData), c.report) << c.what;
}

TEST(HardwareProfile, MemoryIsTotalInWholeMib)
{
    // The kB count is divided by 1024 and the remainder dropped: 3670015 / 1024 is just under 3584
    // and gives 3583. The 2 PiB row gives 2147483648, one more than a signed 32-bit number holds,
    // so it comes out negative. Without a MemTotal line the answer is "0", not an empty string.
    const std::vector<TextCase> cases = {
        {"16 GiB", "MemTotal:       16777216 kB\nMemFree:         1024 kB\n", "16384"},
        {"3.5 GiB", "MemTotal:        3670016 kB\n", "3584"},
        {"fraction dropped", "MemTotal:        3670015 kB\n", "3583"},
        {"only MemTotal counts", "MemFree:   99999999 kB\nMemAvailable: 9999999 kB\nMemTotal: 2048 kB\n", "2"},
        {"2 PiB wraps as a signed 32-bit count", "MemTotal: 2199023255552 kB\n", "-2147483648"},
        {"no MemTotal", "MemFree: 1024 kB\n", "0"},
        {"empty", "", "0"},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(MemoryMibFromMeminfo(c.text), c.expected) << c.what;
}

// A filled "model name" wins wherever it stands; other fields are used only when it is missing or
// empty. A name that is too long gives an empty string and is not shortened.
TEST(HardwareProfile, ProcessorNameIsTheFirstBrandThatFits49Characters)
{
    const QString n49(49, u'n');
    // Field names are matched with their case, because on ARM "processor" holds an index while
    // "Processor" holds the name. A line is split at its first colon, so later colons stay in the
    // name. In the older ARM row "Processor" is also preferred to "Hardware".
    const std::vector<TextCase> cases = {
        {"x86", "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel name\t: Intel(R) Core(TM) i5-9400\n",
         "Intel(R) Core(TM) i5-9400"},
        {"first processor's name",
         "processor\t: 0\nmodel name\t: First\n\nprocessor\t: 1\nmodel name\t: Second\n", "First"},
        {"padding removed", "model name\t:    AMD Ryzen 7 5800X 8-Core Processor             \n",
         "AMD Ryzen 7 5800X 8-Core Processor"},
        {"colon inside the name", "model name\t: QEMU Virtual CPU version 2.5+: x\n",
         "QEMU Virtual CPU version 2.5+: x"},
        {"49 characters", "model name\t: " + n49 + "\n", n49},
        {"50 characters", "model name\t: " + n49 + "x\n", ""},
        {"no brand", "processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\nCPU part\t: 0xd08\n", ""},
        {"older ARM, not the processor number",
         "processor\t: 0\nProcessor\t: ARMv7 Processor rev 4 (v7l)\nHardware\t: BCM2835\n",
         "ARMv7 Processor rev 4 (v7l)"},
        {"ARM board", "processor\t: 0\nBogoMIPS\t: 108.00\n\nHardware\t: BCM2835\nRevision\t: c03111\n", "BCM2835"},
        {"RISC-V", "processor\t: 0\nhart\t\t: 1\nisa\t\t: rv64imafdc\nmmu\t\t: sv39\nuarch\t\t: sifive,u74-mc\n",
         "sifive,u74-mc"},
        {"PowerPC, not cpu family", "processor\t: 0\ncpu\t\t: POWER9 (raw), altivec supported\n",
         "POWER9 (raw), altivec supported"},
        {"model name wins over a later field", "Hardware\t: Board\nmodel name\t: ARMv7 Processor rev 3 (v7l)\n",
         "ARMv7 Processor rev 3 (v7l)"},
        {"empty model name falls back", "model name\t:\nHardware\t: Board\n", "Board"},
        {"empty", "", ""},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(ProcessorNameFromCpuinfo(c.text), c.expected) << c.what;
}

// A device is looked up only among its own vendor's lines: 2484 is listed under 10de, so with
// vendor 1002 it counts as unknown. What can't be found is written as "Device" with the ids in
// four lower-case hex digits, keeping the vendor's name if that is known.
TEST(HardwareProfile, PciNamesAsLspciWritesThem)
{
    const QString db = QString::fromUtf8(kPciIds);
    struct Case {
        const char *what;
        unsigned vendor, device;
        QString name;
    };
    const std::vector<Case> cases = {
        {"listed", 0x10de, 0x2484, "NVIDIA Corporation GA104 [GeForce RTX 3070]"},
        {"vendor of another device", 0x8086, 0x3e92, "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]"},
        {"only the vendor listed", 0x8086, 0x9a60, "Intel Corporation Device 9a60"},
        {"a subsystem id is not a device", 0x10de, 0x1458, "NVIDIA Corporation Device 1458"},
        {"another vendor's device", 0x1002, 0x2484, "Advanced Micro Devices, Inc. [AMD/ATI] Device 2484"},
        {"vendor not listed", 0x1234, 0x1111, "Device 1234:1111"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PciDeviceName(db, c.vendor, c.device), c.name) << c.what;
    // An empty database gives the same form as an unlisted vendor, so a machine without the file
    // still gets a name.
    EXPECT_EQ(PciDeviceName(QString(), 0x10de, 0x2484), "Device 10de:2484");
}

// Cards are created out of order with number 10 first, so the expected order 0, 1, 2, 3, 10 shows
// a numeric sort; sorting by text would put 10 before 2.
TEST(HardwareProfile, AdaptersAreTheDrmCardsInNumberOrder)
{
    FakeRoot root;
    root.File("usr/share/misc/pci.ids", kPciIds);
    // A plain file that sits among the cards and must not be listed as one.
    root.File("sys/class/drm/version", "drm 1.1.0 20060810\n");
    // Without a PCI id the name comes from the DRIVER line, not from the folder with its ".0".
    root.Card(10, "sys/devices/platform/simple-framebuffer.0", "DRIVER=simple-framebuffer\nOF_NAME=framebuffer\n");
    root.Card(0, "sys/devices/pci0000:00/0000:01:00.0",
              "DRIVER=nvidia\nPCI_CLASS=30000\nPCI_ID=10DE:2484\nPCI_SUBSYS_ID=1458:4037\n", "nvidia", "550.54.14");
    // The module exists but has no version file, so the name is found and the version stays empty.
    root.Card(2, "sys/devices/pci0000:00/0000:00:02.0", "DRIVER=i915\nPCI_CLASS=30000\nPCI_ID=8086:3E92\n", "i915");
    // There is no driver here, and the device is not in the excerpt, so only the vendor is named.
    root.Card(1, "sys/devices/pci0000:00/0000:00:03.0", "PCI_CLASS=30000\nPCI_ID=8086:9A60\n");
    root.Card(3, "sys/devices/platform/vkms", "MODALIAS=platform:vkms\n");
    // Connectors and render nodes of card0 sit beside the cards.
    root.Link("sys/class/drm/card0-HDMI-A-1", "sys/devices/pci0000:00/0000:01:00.0/drm/card0");
    root.Link("sys/class/drm/renderD128", "sys/devices/pci0000:00/0000:01:00.0/drm/card0");

    const std::vector<GraphicsCard> cards = ReadGraphicsCards(root.Path());
    const std::vector<std::pair<QString, QString>> expected = {
        {"NVIDIA Corporation GA104 [GeForce RTX 3070]", "550.54.14"},
        {"Intel Corporation Device 9a60", ""},
        {"Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]", ""},
        {"vkms", ""},
        {"simple-framebuffer", ""},
    };
    // The sizes must agree before the loop, which indexes both lists by the same number.
    ASSERT_EQ(cards.size(), expected.size());
    for (std::size_t i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(cards[i].name, expected[i].first) << i;
        EXPECT_EQ(cards[i].driverVersion, expected[i].second) << i;
    }

    // Adapters are the cards made ready for the report: an empty version turns into the text
    // "null". The date is "null" even for the card whose version is known.
    const std::vector<DisplayAdapter> adapters = ReadDisplayAdapters(root.Path());
    ASSERT_EQ(adapters.size(), expected.size());
    EXPECT_EQ(adapters[0].driverVersion, "550.54.14");
    EXPECT_EQ(adapters[0].driverDate, "null");
    EXPECT_EQ(adapters[2].driverVersion, "null");
    EXPECT_EQ(adapters[2].driverDate, "null");
}

// A GPU driver offers a render node; display-only drivers and an empty machine do not.
TEST(HardwareProfile, ARenderNodeMeansADriverThatCanDraw)
{
    FakeRoot gpu;
    gpu.Card(0, "sys/devices/pci0000:00/0000:00:02.0", "DRIVER=i915\nPCI_ID=8086:3E92\n", "i915");
    // The target is never created, so this link dangles. The entry's name alone has to count, and
    // a folder listing that leaves out broken links would miss it.
    gpu.Link("sys/class/drm/renderD128", "sys/devices/pci0000:00/0000:00:02.0/drm/renderD128");
    EXPECT_TRUE(HasRenderNode(gpu.Path()));

    FakeRoot displayOnly;
    displayOnly.Card(0, "sys/devices/platform/simple-framebuffer.0", "DRIVER=simple-framebuffer\n");
    displayOnly.Link("sys/class/drm/card0-Virtual-1", "sys/devices/platform/simple-framebuffer.0/drm/card0");
    // Only "renderD" followed by digits up to the end is a render node; this name has no digits
    // and the next has a letter after them.
    displayOnly.File("sys/class/drm/renderD", "");
    displayOnly.File("sys/class/drm/renderD128x", "");
    EXPECT_FALSE(HasRenderNode(displayOnly.Path()));

    FakeRoot none;
    EXPECT_FALSE(HasRenderNode(none.Path()));
}

TEST(HardwareProfile, AdapterNamesWithoutTheDatabaseOrElsewhere)
{
    // This root holds no database, and because paths are taken below the root, one installed on
    // the test machine can't change the result. The upper-case id from uevent comes out in lower
    // case.
    FakeRoot bare;
    bare.Card(0, "sys/devices/pci0000:00/0000:00:02.0", "DRIVER=i915\nPCI_ID=8086:3E92\n", "i915");
    ASSERT_EQ(ReadGraphicsCards(bare.Path()).size(), 1u);
    EXPECT_EQ(ReadGraphicsCards(bare.Path())[0].name, "Device 8086:3e92");

    // The same card with the database in the second folder that is searched.
    FakeRoot hwdata;
    hwdata.File("usr/share/hwdata/pci.ids", kPciIds);
    hwdata.Card(0, "sys/devices/pci0000:00/0000:00:02.0", "DRIVER=i915\nPCI_ID=8086:3E92\n", "i915");
    ASSERT_EQ(ReadGraphicsCards(hwdata.Path()).size(), 1u);
    EXPECT_EQ(ReadGraphicsCards(hwdata.Path())[0].name, "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]");

    FakeRoot none;
    EXPECT_TRUE(ReadGraphicsCards(none.Path()).empty());
    EXPECT_TRUE(ReadDisplayAdapters(none.Path()).empty());
}

TEST(HardwareProfile, AtMostEightAdaptersAreRecorded)
{
    FakeRoot root;
    // Cards are made from 9 down to 0, yet 0 to 7 must be kept, so sorting has to come before the
    // cut to eight. Their uevent texts are all alike, so the numbered names can come only from the
    // device folders.
    for (int n = 9; n >= 0; --n)
        root.Card(n, QStringLiteral("sys/devices/platform/vkms.%1").arg(n), "MODALIAS=platform:vkms\n");
    const std::vector<DisplayAdapter> adapters = ReadDisplayAdapters(root.Path());
    ASSERT_EQ(adapters.size(), 8u);
    EXPECT_EQ(adapters.front().name, "vkms.0");
    EXPECT_EQ(adapters.back().name, "vkms.7");
}

// One supply is enough if its type is Battery, its scope is not Device and its present file does
// not say 0. A missing scope or present file doesn't count against it.
TEST(HardwareProfile, NotebookMeansASystemBattery)
{
    struct Supply {
        // An empty scope or present means that the file is not created, as Supply has it.
        const char *name, *type, *scope, *present;
    };
    struct Case {
        const char *what;
        std::vector<Supply> supplies;
        bool notebook;
    };
    const std::vector<Case> cases = {
        {"laptop battery", {{"AC", "Mains", "", ""}, {"BAT0", "Battery", "", "1"}}, true},
        {"battery without a present file", {{"BAT1", "Battery", "", ""}}, true},
        {"battery of system scope", {{"BAT0", "Battery", "System", ""}}, true},
        {"mains only", {{"AC", "Mains", "", ""}}, false},
        {"only a mouse battery", {{"hidpp_battery_0", "Battery", "Device", "1"}}, false},
        {"mouse battery and laptop battery",
         {{"hidpp_battery_0", "Battery", "Device", ""}, {"BAT0", "Battery", "", ""}}, true},
        {"empty battery bay", {{"AC", "Mains", "", ""}, {"BAT0", "Battery", "", "0"}}, false},
        {"USB charger", {{"ucsi-source-psy-USBC000:001", "USB", "", ""}}, false},
        {"no supplies", {}, false},
    };
    for (const Case &c : cases) {
        FakeRoot root;
        // Made even for the row without supplies, so that row tests an empty folder; a missing
        // folder is a separate case below.
        root.Folder("sys/class/power_supply");
        for (const Supply &s : c.supplies)
            root.Supply(s.name, s.type, s.scope, s.present);
        EXPECT_EQ(IsNotebook(root.Path()), c.notebook) << c.what;
    }

    FakeRoot noFolder;
    // No value means that nothing could be read, which differs from false, a folder without a
    // system battery. IsNotebook turns both into false.
    EXPECT_EQ(HasSystemBattery(noFolder.Path()), std::nullopt);
    EXPECT_FALSE(IsNotebook(noFolder.Path()));
}

// Reads the real machine instead of a fake root, so it needs a Linux system with a readable memory
// report.
TEST(HardwareProfile, ThisMachineReportsItsMemory)
{
    bool ok = false;
    // The conversion also sets ok, so ok may be checked only after this line.
    EXPECT_GT(ReadMemoryInfo().toInt(&ok), 0);
    EXPECT_TRUE(ok);
}
