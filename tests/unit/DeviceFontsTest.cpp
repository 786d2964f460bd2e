// The CJK face the launcher serves to the runtime: one whole face of the system's font,
// under the name the runtime will register it by, and that name for every default font.
#include "flash/DeviceFonts.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

quint32 U32(const QByteArray &d, qsizetype at)
{
    return quint32(uchar(d[at])) << 24 | quint32(uchar(d[at + 1])) << 16 | quint32(uchar(d[at + 2])) << 8 |
           uchar(d[at + 3]);
}
quint16 U16(const QByteArray &d, qsizetype at) { return quint16(uchar(d[at]) << 8 | uchar(d[at + 1])); }

quint32 WordSum(const QByteArray &d, qsizetype from, qsizetype size)
{
    quint32 sum = 0;
    for (qsizetype i = 0; i < size; i += 4) {
        quint32 word = 0;
        for (int k = 0; k < 4; ++k)
            word = word << 8 | (from + i + k < d.size() ? uchar(d[from + i + k]) : 0);
        sum += word;
    }
    return sum;
}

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

const QStringList kSlots{"sans", "serif", "typewriter", "japaneseGothic", "japaneseGothicMono", "japaneseMincho"};

}  // namespace

TEST(DeviceFonts, EveryDefaultFontNamesTheServedFace)
{
    // fonts-noto-cjk is on every machine the launcher is built on (scripts/bootstrap).
    ASSERT_TRUE(CjkDeviceFont().has_value());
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

TEST(DeviceFonts, ServedFaceIsOneWholeFace)
{
    ASSERT_TRUE(CjkDeviceFont().has_value());
    QFile system(CjkDeviceFont()->face.file);
    ASSERT_TRUE(system.open(QIODevice::ReadOnly));
    const QByteArray collection = system.readAll();
    const QByteArray served = ReadCjkDeviceFont();
    ASSERT_FALSE(served.isEmpty());

    EXPECT_EQ(FontFaceCount(served), 1);
    EXPECT_NE(U32(served, 0), 0x74746366u) << "a collection";
    EXPECT_EQ(FontFaceCount(collection), 10) << "Debian's fonts-noto-cjk: a collection of ten faces";
    EXPECT_LT(served.size(), collection.size());

    // Every table whole, in place, aligned, with its own checksum; the file's checksum right.
    const int tables = U16(served, 4);
    EXPECT_GE(tables, 9);
    qsizetype end = 12 + 16 * tables;
    for (int i = 0; i < tables; ++i) {
        const qsizetype record = 12 + 16 * i;
        const quint32 tag = U32(served, record), checksum = U32(served, record + 4);
        const quint32 offset = U32(served, record + 8), length = U32(served, record + 12);
        SCOPED_TRACE(QByteArray::fromHex(QByteArray::number(tag, 16)).toStdString());
        EXPECT_EQ(offset % 4, 0u);
        EXPECT_EQ(qsizetype(offset), end) << "tables follow the directory in order";
        ASSERT_LE(qsizetype(offset) + length, served.size());
        // head's checksum counts its checkSumAdjustment as zero.
        const quint32 adjustment = tag == 0x68656164 ? U32(served, offset + 8) : 0;
        EXPECT_EQ(WordSum(served, offset, length) - adjustment, checksum);
        end = offset + ((length + 3) & ~3u);
    }
    EXPECT_EQ(end, served.size());
    EXPECT_EQ(WordSum(served, 0, served.size()), 0xB1B0AFBAu);
    // A plain font is its own only face.
    EXPECT_EQ(ExtractFontFace(served, 0), served);

    // FreeType, through fontconfig, reads it as one face with that name and the hanzi.
    QTemporaryDir dir;
    QFile file(dir.filePath("face.otf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(served);
    file.close();
    int count = 0;
    FcPattern *face = FcFreeTypeQuery(reinterpret_cast<const FcChar8 *>(QFile::encodeName(file.fileName()).constData()),
                                      0, nullptr, &count);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(count, 1);
    QStringList fullNames;
    FcChar8 *value = nullptr;
    for (int i = 0; FcPatternGetString(face, FC_FULLNAME, i, &value) == FcResultMatch; ++i)
        fullNames << QString::fromUtf8(reinterpret_cast<const char *>(value));
    EXPECT_TRUE(fullNames.contains(FirstUnicodeFullName(served))) << fullNames.join(", ").toStdString();
    FcCharSet *chars = nullptr;
    ASSERT_EQ(FcPatternGetCharSet(face, FC_CHARSET, 0, &chars), FcResultMatch);
    for (const QChar c : QStringLiteral("梵朵欢迎你宋体微软雅黑"))
        EXPECT_TRUE(FcCharSetHasChar(chars, c.unicode())) << QString(c).toStdString();
    FcPatternDestroy(face);
}

TEST(DeviceFonts, RefusesWhatIsNoFaceOfAFont)
{
    ASSERT_TRUE(CjkDeviceFont().has_value());
    const QByteArray served = ReadCjkDeviceFont();
    QFile system(CjkDeviceFont()->face.file);
    ASSERT_TRUE(system.open(QIODevice::ReadOnly));
    const QByteArray collection = system.read(64);  // header and directory of the first face only

    const struct {
        const char *what;
        QByteArray data;
        int index;
    } cases[] = {
        {"nothing", QByteArray(), 0},
        {"text", QByteArray("<html>not a font</html>"), 0},
        {"a plain font's second face", served, 1},
        {"a negative index", served, -1},
        {"tables cut off", served.left(served.size() / 2), 0},
        {"a collection cut after its header", collection, 0},
        {"a collection's face past its count", collection, 10},
        {"a collection header alone", QByteArray("ttcf\0\1\0\0", 8), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(ExtractFontFace(c.data, c.index).isEmpty());
        EXPECT_TRUE(FirstUnicodeFullName(c.data, c.index).isEmpty());
    }
    EXPECT_EQ(FontFaceCount(QByteArray("<html>")), 0);
    EXPECT_EQ(FontFaceCount(QByteArray("ttcf\0\1\0\0\0\0\0\x40", 12)), 0) << "a count beyond the data";
}

TEST(DeviceFonts, FullNameIsTheFirstTheRuntimeTakesForUnicode)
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
}

TEST(DeviceFonts, ServedFaceDrawsEveryCharacterAsTheSystemFontDoes)
{
    ASSERT_TRUE(CjkDeviceFont().has_value());
    QFile system(CjkDeviceFont()->face.file);
    ASSERT_TRUE(system.open(QIODevice::ReadOnly));
    const QByteArray collection = system.readAll();
    const QByteArray whole = ExtractFontFace(collection, CjkDeviceFont()->face.index);
    const QByteArray served = ReadCjkDeviceFont();
    // The outlines no character of this face reaches (other regions' forms) are left out.
    EXPECT_LT(served.size(), whole.size() * 3 / 4) << served.size() << " of " << whole.size();

    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face original = nullptr, ours = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte *>(collection.constData()),
                                 collection.size(), CjkDeviceFont()->face.index, &original), 0);
    ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte *>(served.constData()), served.size(), 0,
                                 &ours), 0);
    EXPECT_EQ(ours->num_glyphs, original->num_glyphs);

    // Every character the face maps: the same glyph with the same outline.
    int characters = 0, drawn = 0;
    FT_UInt glyph = 0;
    for (FT_ULong c = FT_Get_First_Char(original, &glyph); glyph != 0; c = FT_Get_Next_Char(original, c, &glyph)) {
        ++characters;
        ASSERT_EQ(FT_Get_Char_Index(ours, c), glyph) << std::hex << c;
        const auto expected = OutlineOf(original, glyph);
        ASSERT_TRUE(expected.has_value()) << std::hex << c;
        ASSERT_EQ(OutlineOf(ours, glyph), expected) << std::hex << c;
        drawn += !expected->points.empty();
    }
    EXPECT_GT(characters, 40000);
    EXPECT_GT(drawn, 40000);

    // A glyph only another region's face maps (Japanese 直, U+76F4) is empty here.
    FT_Face japanese = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte *>(collection.constData()),
                                 collection.size(), 0, &japanese), 0);
    const FT_UInt otherForm = FT_Get_Char_Index(japanese, 0x76F4);
    ASSERT_NE(otherForm, FT_Get_Char_Index(original, 0x76F4));
    EXPECT_FALSE(OutlineOf(original, otherForm)->points.empty());
    EXPECT_TRUE(OutlineOf(ours, otherForm)->points.empty());
    FT_Done_Face(japanese);
    FT_Done_Face(ours);
    FT_Done_Face(original);
    FT_Done_FreeType(library);
}
