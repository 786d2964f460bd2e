// The CJK face the launcher serves to the runtime: one face of the system's font cut to the
// characters a Chinese desktop's 宋体 covers, under the name the runtime will register it by,
// that name for every default font, and kept between starts.
#include "flash/DeviceFonts.h"

#include "support/KeptLog.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace {

void Put16(QByteArray &d, quint16 v) { d.append(char(v >> 8)).append(char(v)); }
void Put32(QByteArray &d, quint32 v) { Put16(d, quint16(v >> 16)), Put16(d, quint16(v)); }

struct NameRecord {
    quint16 platform, encoding, language, id;
    QString text;
};

// A plain font of one table, "name", with these records in this order.
QByteArray FontWithNames(const std::vector<NameRecord> &records)
{
    QByteArray strings;
    QByteArray name;
    Put16(name, 0);
    Put16(name, quint16(records.size()));
    Put16(name, quint16(6 + 12 * records.size()));
    for (const NameRecord &r : records) {
        QByteArray text;
        for (const QChar c : r.text)
            Put16(text, c.unicode());
        Put16(name, r.platform), Put16(name, r.encoding), Put16(name, r.language), Put16(name, r.id);
        Put16(name, quint16(text.size())), Put16(name, quint16(strings.size()));
        strings += text;
    }
    name += strings;
    QByteArray font;
    Put32(font, 0x00010000);
    Put16(font, 1), Put16(font, 16), Put16(font, 0), Put16(font, 0);
    Put32(font, 0x6E616D65), Put32(font, 0), Put32(font, 28), Put32(font, quint32(name.size()));
    return font + name;
}

// A glyph's outline as FreeType reads it (font units, unhinted): its points and contour ends.
struct Outline {
    std::vector<std::pair<long, long>> points;
    std::vector<short> contours;
    bool operator==(const Outline &) const = default;
};
std::optional<Outline> OutlineOf(FT_Face face, FT_UInt glyph)
{
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0)
        return std::nullopt;
    const FT_Outline &o = face->glyph->outline;
    Outline outline;
    for (int i = 0; i < o.n_points; ++i)
        outline.points.emplace_back(o.points[i].x, o.points[i].y);
    outline.contours.assign(o.contours, o.contours + o.n_contours);
    return outline;
}

bool IsServed(FT_ULong c)
{
    for (const CodeRange &r : kServedRanges)
        if (c >= r.first && c <= r.last)
            return true;
    return false;
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool Write(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

const QStringList kSlots{"sans", "serif", "typewriter", "japaneseGothic", "japaneseGothicMono", "japaneseMincho"};

// The launcher's data folder in a home of the test's own.
class DeviceFonts : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.Set("HOME", home.Path());
        env.Unset("XDG_DATA_HOME");
        // fonts-noto-cjk is on every machine the launcher is built on (scripts/bootstrap).
        ASSERT_TRUE(CjkDeviceFont().has_value());
    }
    TempHome home;
    ScopedEnv env;
};

}  // namespace

TEST_F(DeviceFonts, EveryDefaultFontNamesTheServedFace)
{
    const QVariantMap settings = DeviceFontSettings();
    EXPECT_EQ(settings.value("sources").toStringList(), QStringList{"torvane-flash://fonts/cjk-sans.otf"});

    const QByteArray served = ReadCjkDeviceFont();
    const QString name = FirstUnicodeFullName(served);
    // Simplified Chinese forms: the collection's SC face, not the first (Japanese) one.
    EXPECT_EQ(name, "Noto Sans CJK SC");
    const QVariantMap defaults = settings.value("defaults").toMap();
    QStringList sortedSlots = kSlots;
    sortedSlots.sort();
    EXPECT_EQ(QStringList(defaults.keys()), sortedSlots);
    for (const QString &slot : kSlots)
        EXPECT_EQ(defaults.value(slot).toStringList(), QStringList{name}) << slot.toStdString();
}

// One face, as fontconfig and FreeType read it: the name, the hanzi, and not the Hangul a
// Chinese desktop's font has none of.
TEST_F(DeviceFonts, ServedFaceIsOneFaceOfTheChineseDesktopsCharacters)
{
    const QByteArray collection = ReadAll(CjkDeviceFont()->face.file);
    const QByteArray served = ReadCjkDeviceFont();
    ASSERT_FALSE(served.isEmpty());
    EXPECT_EQ(FontFaceCount(served), 1);
    EXPECT_EQ(FontFaceCount(collection), 10) << "Debian's fonts-noto-cjk: a collection of ten faces";
    EXPECT_LT(served.size(), collection.size() / 2);

    QTemporaryDir dir;
    const QString path = dir.filePath("face.otf");
    ASSERT_TRUE(Write(path, served));
    int count = 0;
    FcPattern *face = FcFreeTypeQuery(reinterpret_cast<const FcChar8 *>(QFile::encodeName(path).constData()), 0,
                                      nullptr, &count);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(count, 1);
    QStringList fullNames;
    FcChar8 *value = nullptr;
    for (int i = 0; FcPatternGetString(face, FC_FULLNAME, i, &value) == FcResultMatch; ++i)
        fullNames << QString::fromUtf8(reinterpret_cast<const char *>(value));
    EXPECT_TRUE(fullNames.contains(FirstUnicodeFullName(served))) << fullNames.join(", ").toStdString();
    FcCharSet *chars = nullptr;
    ASSERT_EQ(FcPatternGetCharSet(face, FC_CHARSET, 0, &chars), FcResultMatch);
    for (const QChar c : QStringLiteral("梵朵欢迎你宋体微软雅黑，。“”…ＡＢ１"))
        EXPECT_TRUE(FcCharSetHasChar(chars, c.unicode())) << QString(c).toStdString();
    for (const QChar c : QStringLiteral("가한"))
        EXPECT_FALSE(FcCharSetHasChar(chars, c.unicode())) << QString(c).toStdString();
    FcPatternDestroy(face);
}

// Every character the served face keeps draws as the system's font draws it.
TEST_F(DeviceFonts, EveryKeptCharacterKeepsItsOutline)
{
    const QByteArray collection = ReadAll(CjkDeviceFont()->face.file);
    const QByteArray served = ReadCjkDeviceFont();
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face original = nullptr, ours = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte *>(collection.constData()),
                                 collection.size(), CjkDeviceFont()->face.index, &original), 0);
    ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte *>(served.constData()), served.size(), 0,
                                 &ours), 0);

    int kept = 0, drawn = 0, left = 0;
    FT_UInt glyph = 0;
    for (FT_ULong c = FT_Get_First_Char(original, &glyph); glyph != 0; c = FT_Get_Next_Char(original, c, &glyph)) {
        const FT_UInt there = FT_Get_Char_Index(ours, c);
        if (!IsServed(c)) {
            left += there == 0;
            continue;
        }
        ++kept;
        ASSERT_NE(there, 0u) << std::hex << c;
        const auto expected = OutlineOf(original, glyph);
        ASSERT_TRUE(expected.has_value()) << std::hex << c;
        ASSERT_EQ(OutlineOf(ours, there), expected) << std::hex << c;
        drawn += !expected->points.empty();
    }
    // The unified ideographs with Extension A alone are 27,000 characters.
    EXPECT_GT(kept, 27000);
    EXPECT_GT(drawn, 27000);
    EXPECT_GT(left, 10000) << "Hangul and the rest are not kept";
    FT_Done_Face(ours);
    FT_Done_Face(original);
    FT_Done_FreeType(library);
}

// A source that is no font, or no such face of one, gives nothing and says so.
TEST_F(DeviceFonts, ADamagedSourceGivesNothingAndALogLine)
{
    QTemporaryDir dir;
    const QByteArray collection = ReadAll(CjkDeviceFont()->face.file);
    ASSERT_TRUE(Write(dir.filePath("half.ttc"), collection.left(collection.size() / 2)));
    ASSERT_TRUE(Write(dir.filePath("page.ttc"), "<html>not a font</html>"));
    ASSERT_TRUE(Write(dir.filePath("names.ttf"), FontWithNames({{3, 1, 0x409, 4, "Names Only"}})));
    const struct {
        const char *what;
        FontFace source;
    } cases[] = {
        {"missing", {dir.filePath("none.ttc"), 0}},
        {"a web page", {dir.filePath("page.ttc"), 0}},
        {"cut in half", {dir.filePath("half.ttc"), CjkDeviceFont()->face.index}},
        {"a face past the count", {CjkDeviceFont()->face.file, 10}},
        {"a negative face", {CjkDeviceFont()->face.file, -1}},
        {"a font without glyphs", {dir.filePath("names.ttf"), 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        KeptLog log("torvane.flash");
        EXPECT_TRUE(MakeDeviceFace(c.source).isEmpty());
        EXPECT_TRUE(log.Has("CJK font")) << log.Text();
        EXPECT_TRUE(CachedDeviceFace(dir.filePath("kept"), c.source).isEmpty());
    }
    EXPECT_TRUE(QDir(dir.filePath("kept")).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(FontFaceCount(QByteArray("<html>")), 0);
    EXPECT_EQ(FontFaceCount(QByteArray("ttcf\0\1\0\0\0\0\0\x40", 12)), 0) << "a count beyond the data";
}

TEST(DeviceFontNames, FullNameIsTheFirstTheRuntimeTakesForUnicode)
{
    const struct {
        const char *what;
        std::vector<NameRecord> records;
        QString name;
    } cases[] = {
        {"Macintosh names are not Unicode", {{1, 0, 0, 4, "Mac"}, {3, 1, 0x409, 4, "Win"}}, "Win"},
        {"the Unicode platform comes first", {{0, 3, 0, 4, "Uni"}, {3, 1, 0x409, 4, "Win"}}, "Uni"},
        {"the first Windows name, whatever its language", {{3, 1, 0x404, 4, "思源"}, {3, 1, 0x409, 4, "Win"}}, "思源"},
        {"Windows full-repertoire names are skipped", {{3, 10, 0x409, 4, "Full"}, {3, 1, 0x804, 4, "简"}}, "简"},
        {"Windows symbol names count", {{3, 0, 0x409, 4, "Sym"}}, "Sym"},
        {"a family is no full name", {{3, 1, 0x409, 1, "Family"}}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray font = FontWithNames(c.records);
        EXPECT_EQ(FontFaceCount(font), 1);
        EXPECT_EQ(FirstUnicodeFullName(font), c.name);
    }
    for (const QByteArray &junk : {QByteArray(), QByteArray("<html>not a font</html>"), QByteArray("ttcf\0\1\0\0", 8)})
        EXPECT_TRUE(FirstUnicodeFullName(junk).isEmpty());
}

// Made once, then read back between starts; made anew when the kept file is damaged or the
// system's font changes, and the older file goes.
TEST_F(DeviceFonts, TheServedFaceIsKeptBetweenStarts)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("data");
    const FontFace system = CjkDeviceFont()->face;
    const QByteArray made = CachedDeviceFace(folder, system);
    ASSERT_FALSE(made.isEmpty());
    const QStringList files = QDir(folder).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QString kept = QDir(folder).filePath(files.front());
    EXPECT_EQ(ReadAll(kept), made);
    EXPECT_EQ(QFileInfo(kept).permissions() & (QFile::ReadOther | QFile::WriteOther), 0);

    // Read back: the same bytes, the file untouched.
    const QDateTime written = QFileInfo(kept).lastModified();
    const ino_t inode = [&] { struct stat st{}; ::stat(QFile::encodeName(kept).constData(), &st); return st.st_ino; }();
    EXPECT_EQ(CachedDeviceFace(folder, system), made);
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(QFileInfo(kept).lastModified(), written);

    // Damaged: one byte changed, or cut short; either way made anew, whole.
    for (const auto &damage : std::vector<std::function<QByteArray(QByteArray)>>{
             [](QByteArray d) { d[d.size() / 2] = char(d[d.size() / 2] ^ 0x20); return d; },
             [](QByteArray d) { return d.left(d.size() - 1000); },
             [](QByteArray) { return QByteArray(); }}) {
        ASSERT_TRUE(Write(kept, damage(made)));
        EXPECT_EQ(CachedDeviceFace(folder, system), made);
        EXPECT_EQ(ReadAll(kept), made);
    }

    // Another version of the font (a copy with another time): its own file, the old one gone.
    const QString copy = dir.filePath("NotoSansCJK-Regular.ttc");
    ASSERT_TRUE(QFile::copy(system.file, copy));
    const QByteArray fromCopy = CachedDeviceFace(folder, {copy, system.index});
    EXPECT_EQ(fromCopy, made) << "the same font gives the same face";
    const QStringList now = QDir(folder).entryList(QDir::Files);
    ASSERT_EQ(now.size(), 1);
    EXPECT_NE(now.front(), files.front());

    // A folder it cannot write: the face all the same.
    ASSERT_TRUE(Write(dir.filePath("file"), "x"));
    EXPECT_EQ(CachedDeviceFace(dir.filePath("file/sub"), system), made);
}
