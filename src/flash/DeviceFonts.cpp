#include "flash/DeviceFonts.h"

#include <QBuffer>
#include <QFile>
#include <QLoggingCategory>
#include <QStringList>

#include <fontconfig/fontconfig.h>

#include <cstring>
#include <limits>
#include <vector>

Q_LOGGING_CATEGORY(lcFonts, "torvane.flash", QtWarningMsg)

namespace {

constexpr quint32 kCollectionTag = 0x74746366;  // "ttcf"
constexpr quint32 kHeadTag = 0x68656164;        // "head"
constexpr quint32 kNameTag = 0x6E616D65;        // "name"
// What a whole font's uint32 words add up to, once head's checkSumAdjustment is set.
constexpr quint32 kChecksumMagic = 0xB1B0AFBA;

// Big-endian reads that never leave the data: out of range reads as nothing.
struct Reader {
    QByteArrayView data;
    bool Has(qint64 at, qint64 size) const { return at >= 0 && size >= 0 && at + size <= data.size(); }
    std::optional<quint16> U16(qint64 at) const
    {
        if (!Has(at, 2))
            return std::nullopt;
        const auto *p = reinterpret_cast<const uchar *>(data.data()) + at;
        return quint16(p[0] << 8 | p[1]);
    }
    std::optional<quint32> U32(qint64 at) const
    {
        if (!Has(at, 4))
            return std::nullopt;
        const auto *p = reinterpret_cast<const uchar *>(data.data()) + at;
        return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
    }
};

struct TableRecord {
    quint32 tag = 0;
    quint32 checksum = 0;
    quint32 offset = 0;
    quint32 length = 0;
};

struct FaceDirectory {
    qint64 offset = 0;  // of the face's own header in the data
    quint16 numTables = 0;
    std::vector<TableRecord> tables;
};

bool IsSfntVersion(quint32 version)
{
    // TrueType outlines, CFF outlines, and Apple's TrueType tag.
    return version == 0x00010000 || version == 0x4F54544F || version == 0x74727565;
}

// Face `index`'s table directory, every table inside the data.
std::optional<FaceDirectory> ReadDirectory(QByteArrayView data, int index)
{
    const Reader r{data};
    const auto tag = r.U32(0);
    if (!tag || index < 0)
        return std::nullopt;
    FaceDirectory face;
    if (*tag == kCollectionTag) {
        const auto count = r.U32(8);
        if (!count || quint32(index) >= *count)
            return std::nullopt;
        const auto at = r.U32(12 + 4 * qint64(index));
        if (!at)
            return std::nullopt;
        face.offset = *at;
    } else if (index != 0) {
        return std::nullopt;
    }
    const auto version = r.U32(face.offset);
    const auto numTables = r.U16(face.offset + 4);
    if (!version || !IsSfntVersion(*version) || !numTables || !r.Has(face.offset + 12, 16 * qint64(*numTables)))
        return std::nullopt;
    face.numTables = *numTables;
    for (int i = 0; i < *numTables; ++i) {
        const qint64 at = face.offset + 12 + 16 * qint64(i);
        TableRecord t{*r.U32(at), *r.U32(at + 4), *r.U32(at + 8), *r.U32(at + 12)};
        if (!r.Has(t.offset, t.length))
            return std::nullopt;
        face.tables.push_back(t);
    }
    return face;
}

void PutU32(char *at, quint32 value)
{
    at[0] = char(value >> 24);
    at[1] = char(value >> 16);
    at[2] = char(value >> 8);
    at[3] = char(value);
}

quint32 WordSum(const char *data, qsizetype size)
{
    // Sizes here are multiples of 4.
    quint32 sum = 0;
    const auto *p = reinterpret_cast<const uchar *>(data);
    for (qsizetype i = 0; i + 3 < size; i += 4)
        sum += quint32(p[i]) << 24 | quint32(p[i + 1]) << 16 | quint32(p[i + 2]) << 8 | quint32(p[i + 3]);
    return sum;
}

// The runtime (ttf-parser) takes a name as Unicode on the Unicode platform, and on the
// Windows platform in the symbol and BMP encodings.
bool IsUnicodeName(quint16 platform, quint16 encoding)
{
    return platform == 0 || (platform == 3 && (encoding == 0 || encoding == 1));
}

// A view of the whole file, mapped rather than read: only the pages used are touched.
class MappedFile {
public:
    explicit MappedFile(const QString &path) : m_file(path)
    {
        if (!m_file.open(QIODevice::ReadOnly) || m_file.size() == 0)
            return;
        if (uchar *p = m_file.map(0, m_file.size()))
            m_data = QByteArrayView(reinterpret_cast<const char *>(p), m_file.size());
    }
    QByteArrayView Data() const { return m_data; }

private:
    QFile m_file;
    QByteArrayView m_data;
};

std::optional<FontFace> FindSystemCjkFace()
{
    if (!FcInit())
        return std::nullopt;
    FcPattern *pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>("Noto Sans CJK SC"));
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8 *>("zh-cn"));
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return std::nullopt;

    std::optional<FontFace> face;
    FcChar8 *file = nullptr;
    int index = 0;
    FcCharSet *chars = nullptr;
    // Without any CJK font, fontconfig still matches something: a Latin font does not count.
    bool hasHanzi = FcPatternGetCharSet(match, FC_CHARSET, 0, &chars) == FcResultMatch;
    for (const FcChar32 c : {0x4E2D, 0x6587, 0x68B5, 0x6735, 0x6B22, 0x8FCE, 0x4F60})
        hasHanzi = hasHanzi && FcCharSetHasChar(chars, c);
    if (hasHanzi && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        // The high half names an instance of a variable font; its file face is the low half.
        face = FontFace{QFile::decodeName(reinterpret_cast<const char *>(file)), index & 0xFFFF};
    }
    FcPatternDestroy(match);
    return face;
}

}  // namespace

int FontFaceCount(QByteArrayView data)
{
    const Reader r{data};
    const auto tag = r.U32(0);
    if (!tag)
        return 0;
    if (*tag == kCollectionTag) {
        const auto count = r.U32(8);
        return count && r.Has(12, 4 * qint64(*count)) ? int(*count) : 0;
    }
    return IsSfntVersion(*tag) ? 1 : 0;
}

QByteArray ExtractFontFace(QByteArrayView data, int index)
{
    const auto face = ReadDirectory(data, index);
    if (!face)
        return {};
    const qint64 header = 12 + 16 * qint64(face->numTables);
    qint64 size = header;
    for (const TableRecord &t : face->tables)
        size += (qint64(t.length) + 3) & ~qint64(3);
    if (size > std::numeric_limits<quint32>::max())
        return {};

    QByteArray out(size, '\0');
    char *o = out.data();
    // The face's own header (version, table count and the search fields that follow from it).
    std::memcpy(o, data.data() + face->offset, 12);
    qint64 at = header;
    qint64 head = -1;
    for (int i = 0; i < face->numTables; ++i) {
        const TableRecord &t = face->tables[i];
        char *record = o + 12 + 16 * i;
        PutU32(record, t.tag);
        PutU32(record + 4, t.checksum);
        PutU32(record + 8, quint32(at));
        PutU32(record + 12, t.length);
        std::memcpy(o + at, data.data() + t.offset, t.length);
        if (t.tag == kHeadTag && t.length >= 12)
            head = at;
        at += (qint64(t.length) + 3) & ~qint64(3);
    }
    // head's checkSumAdjustment is the whole file's, which a collection's member does not have.
    if (head >= 0) {
        PutU32(o + head + 8, 0);
        PutU32(o + head + 8, kChecksumMagic - WordSum(o, out.size()));
    }
    return out;
}

QString FirstUnicodeFullName(QByteArrayView data, int index)
{
    const auto face = ReadDirectory(data, index);
    if (!face)
        return {};
    for (const TableRecord &t : face->tables) {
        if (t.tag != kNameTag)
            continue;
        const Reader name{data.sliced(t.offset, t.length)};
        const auto count = name.U16(2);
        const auto strings = name.U16(4);
        if (!count || !strings)
            return {};
        for (int i = 0; i < *count; ++i) {
            const qint64 at = 6 + 12 * qint64(i);
            const auto platform = name.U16(at);
            const auto encoding = name.U16(at + 2);
            const auto id = name.U16(at + 6);
            const auto length = name.U16(at + 8);
            const auto offset = name.U16(at + 10);
            if (!offset)
                return {};
            if (*id != 4 || !IsUnicodeName(*platform, *encoding))
                continue;
            // The runtime takes the first such name, or none when it does not decode.
            const qint64 from = qint64(*strings) + *offset;
            if (!name.Has(from, *length) || *length % 2)
                return {};
            QString text(*length / 2, Qt::Uninitialized);
            for (int k = 0; k < *length / 2; ++k)
                text[k] = QChar(*name.U16(from + 2 * k));
            return text;
        }
        return {};
    }
    return {};
}

const std::optional<DeviceFont> &CjkDeviceFont()
{
    static const std::optional<DeviceFont> font = []() -> std::optional<DeviceFont> {
        const std::optional<FontFace> face = FindSystemCjkFace();
        if (!face) {
            qCWarning(lcFonts) << "no CJK font on the system (package fonts-noto-cjk): Chinese text in the movie's"
                                  " device fonts will not show";
            return std::nullopt;
        }
        const MappedFile file(face->file);
        // The runtime reads outlines of TrueType and OpenType faces only, and needs the name.
        const QString name = FirstUnicodeFullName(file.Data(), face->index);
        if (name.isEmpty()) {
            qCWarning(lcFonts) << "the CJK font" << face->file << face->index << "has no name the runtime reads";
            return std::nullopt;
        }
        qCInfo(lcFonts).noquote() << "device fonts:" << name << "from" << face->file << "face" << face->index;
        return DeviceFont{*face, name};
    }();
    return font;
}

QVariantMap DeviceFontSettings()
{
    const std::optional<DeviceFont> &font = CjkDeviceFont();
    if (!font)
        return {};
    // One face for all six: a serif or monospaced face would cost as much memory again (the
    // runtime holds each font whole), and the runtime falls back on no other font per glyph.
    const QStringList name{font->fullName};
    QVariantMap defaults;
    for (const char *slot : {"sans", "serif", "typewriter", "japaneseGothic", "japaneseGothicMono", "japaneseMincho"})
        defaults.insert(QLatin1String(slot), name);
    return {
        {QStringLiteral("sources"), QStringList{QStringLiteral("torvane-flash://fonts/") + kCjkFontName}},
        {QStringLiteral("defaults"), defaults},
    };
}

QByteArray ReadCjkDeviceFont()
{
    const std::optional<DeviceFont> &font = CjkDeviceFont();
    if (!font)
        return {};
    const MappedFile file(font->face.file);
    return ExtractFontFace(file.Data(), font->face.index);
}

QIODevice *OpenDeviceFont(const QString &name, QObject *parent)
{
    if (name != QLatin1String(kCjkFontName))
        return nullptr;
    QByteArray face = ReadCjkDeviceFont();
    if (face.isEmpty()) {
        qCWarning(lcFonts) << "the CJK font is gone:" << (CjkDeviceFont() ? CjkDeviceFont()->face.file : QString());
        return nullptr;
    }
    auto *buffer = new QBuffer(parent);
    buffer->setData(std::move(face));
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}
