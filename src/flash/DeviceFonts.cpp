#include "flash/DeviceFonts.h"

#include <QBuffer>
#include <QFile>
#include <QLoggingCategory>
#include <QStringList>

#include <fontconfig/fontconfig.h>

#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcFonts, "torvane.flash", QtWarningMsg)

namespace {

constexpr quint32 kCollectionTag = 0x74746366;  // "ttcf"
constexpr quint32 kHeadTag = 0x68656164;        // "head"
constexpr quint32 kNameTag = 0x6E616D65;        // "name"
constexpr quint32 kCffTag = 0x43464620;         // "CFF "
constexpr quint32 kCmapTag = 0x636D6170;        // "cmap"
constexpr quint32 kMaxpTag = 0x6D617870;        // "maxp"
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

// Glyphs the face's character map reaches, .notdef included; nothing when the map has a
// subtable this does not read. The runtime draws a character only through this map.
std::optional<std::vector<bool>> MappedGlyphs(QByteArrayView cmap, int glyphCount)
{
    const Reader r{cmap};
    const auto count = r.U16(2);
    if (!count)
        return std::nullopt;
    std::vector<bool> mapped(glyphCount, false);
    if (glyphCount > 0)
        mapped[0] = true;
    const auto mark = [&](quint32 glyph) {
        if (glyph < quint32(glyphCount))
            mapped[glyph] = true;
    };
    for (int i = 0; i < *count; ++i) {
        const auto at = r.U32(4 + 8 * qint64(i) + 4);
        const auto format = at ? r.U16(*at) : std::nullopt;
        if (!format)
            return std::nullopt;
        const qint64 t = *at;
        if (*format == 4) {
            const auto segments = r.U16(t + 6);
            if (!segments || !r.Has(t + 16, 4 * qint64(*segments)))
                return std::nullopt;
            const qint64 n = *segments / 2, ends = t + 14, starts = ends + 2 * n + 2, deltas = starts + 2 * n,
                         ranges = deltas + 2 * n;
            for (qint64 k = 0; k < n; ++k) {
                const auto end = r.U16(ends + 2 * k), start = r.U16(starts + 2 * k);
                const auto delta = r.U16(deltas + 2 * k), range = r.U16(ranges + 2 * k);
                if (!end || !start || !delta || !range)
                    return std::nullopt;
                for (quint32 c = *start; c <= *end && c != 0xFFFF; ++c) {
                    if (*range == 0) {
                        mark((c + *delta) & 0xFFFF);
                        continue;
                    }
                    const auto g = r.U16(ranges + 2 * k + *range + 2 * qint64(c - *start));
                    if (g && *g)
                        mark((*g + *delta) & 0xFFFF);
                }
            }
        } else if (*format == 12 || *format == 13) {
            const auto groups = r.U32(t + 12);
            if (!groups || !r.Has(t + 16, 12 * qint64(*groups)))
                return std::nullopt;
            for (qint64 k = 0; k < *groups; ++k) {
                const quint32 start = *r.U32(t + 16 + 12 * k), end = *r.U32(t + 20 + 12 * k);
                const quint32 glyph = *r.U32(t + 24 + 12 * k);
                if (end < start || end - start > 0x10FFFF)
                    return std::nullopt;
                for (quint32 c = start; c <= end; ++c)
                    mark(*format == 12 ? glyph + (c - start) : glyph);
            }
        } else if (*format == 0) {
            if (!r.Has(t + 6, 256))
                return std::nullopt;
            for (int c = 0; c < 256; ++c)
                mark(uchar(cmap[t + 6 + c]));
        } else if (*format == 6) {
            const auto entries = r.U16(t + 8);
            if (!entries || !r.Has(t + 10, 2 * qint64(*entries)))
                return std::nullopt;
            for (int k = 0; k < *entries; ++k)
                mark(*r.U16(t + 10 + 2 * k));
        } else if (*format != 14) {
            // Variation sequences (14) name glyphs the runtime never asks for; anything else
            // is unknown here.
            return std::nullopt;
        }
    }
    return mapped;
}

// A CFF INDEX at `at`: where its data starts (offsets count from one before it), its
// offsets, and where it ends.
struct CffIndex {
    qint64 at = 0, dataBase = 0, end = 0;
    std::vector<quint32> offsets;
};
std::optional<CffIndex> ReadCffIndex(const Reader &r, qint64 at)
{
    const auto count = r.U16(at);
    if (!count)
        return std::nullopt;
    CffIndex index{at, at + 2, at + 2, {}};
    if (*count == 0)
        return index;
    const auto offSize = r.Has(at + 2, 1) ? std::optional<int>(uchar(r.data[at + 2])) : std::nullopt;
    if (!offSize || *offSize < 1 || *offSize > 4 || !r.Has(at + 3, qint64(*count + 1) * *offSize))
        return std::nullopt;
    for (int i = 0; i <= *count; ++i) {
        quint32 v = 0;
        for (int k = 0; k < *offSize; ++k)
            v = v << 8 | uchar(r.data[at + 3 + qint64(i) * *offSize + k]);
        if (v < 1 || (i > 0 && v < index.offsets.back()))
            return std::nullopt;
        index.offsets.push_back(v);
    }
    index.dataBase = at + 3 + qint64(*count + 1) * *offSize - 1;
    index.end = index.dataBase + index.offsets.back();
    if (!r.Has(index.dataBase + 1, index.offsets.back() - 1))
        return std::nullopt;
    return index;
}

// A DICT's operators with their integer operands, each where it is written and how long.
struct CffOperand {
    qint64 value = 0, at = 0;
    int length = 0;
};
using CffDict = std::vector<std::pair<int, std::vector<CffOperand>>>;
std::optional<CffDict> ReadCffDict(QByteArrayView data, qint64 from, qint64 to)
{
    CffDict dict;
    std::vector<CffOperand> operands;
    qint64 i = from;
    const auto byte = [&](qint64 at) { return at < to ? int(uchar(data[at])) : -1; };
    while (i < to) {
        const int b = byte(i);
        if (b <= 21) {
            int op = b;
            if (b == 12) {
                if (byte(i + 1) < 0)
                    return std::nullopt;
                op = 1200 + byte(i + 1);
            }
            i += b == 12 ? 2 : 1;
            dict.emplace_back(op, std::move(operands));
            operands.clear();
        } else if (b == 28) {
            if (byte(i + 2) < 0)
                return std::nullopt;
            operands.push_back({qint16(byte(i + 1) << 8 | byte(i + 2)), i, 3});
            i += 3;
        } else if (b == 29) {
            if (byte(i + 4) < 0)
                return std::nullopt;
            operands.push_back({qint32(quint32(byte(i + 1)) << 24 | byte(i + 2) << 16 | byte(i + 3) << 8 | byte(i + 4)), i, 5});
            i += 5;
        } else if (b == 30) {
            // A real: its nibbles run to one of 0xF.
            qint64 k = i + 1;
            for (;; ++k) {
                const int n = byte(k);
                if (n < 0)
                    return std::nullopt;
                if ((n & 0xF) == 0xF || (n >> 4) == 0xF)
                    break;
            }
            operands.push_back({0, i, int(k + 1 - i)});
            i = k + 1;
        } else if (b >= 32 && b <= 246) {
            operands.push_back({b - 139, i, 1});
            i += 1;
        } else if (b >= 247 && b <= 254) {
            if (byte(i + 1) < 0)
                return std::nullopt;
            const int v = (b - (b <= 250 ? 247 : 251)) * 256 + byte(i + 1) + 108;
            operands.push_back({b <= 250 ? v : -v, i, 2});
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return dict;
}

// Writes `value` over an operand in its own length; false when that length cannot hold it.
bool RewriteOperand(QByteArray &data, const CffOperand &operand, qint64 value)
{
    char *p = data.data() + operand.at;
    switch (operand.length) {
    case 5:
        if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
            return false;
        p[1] = char(value >> 24), p[2] = char(value >> 16), p[3] = char(value >> 8), p[4] = char(value);
        return true;
    case 3:
        if (value < -32768 || value > 32767)
            return false;
        p[1] = char(value >> 8), p[2] = char(value);
        return true;
    case 2:
        if (value < 108 || value > 1131)
            return false;
        p[0] = char(247 + (value - 108) / 256), p[1] = char((value - 108) % 256);
        return true;
    case 1:
        if (value < -107 || value > 107)
            return false;
        p[0] = char(value + 139);
        return true;
    }
    return false;
}

// The CFF table with the outlines of glyphs outside `keep` emptied (each an endchar), every
// offset past the outlines moved with them; nothing when its layout is not one this moves.
std::optional<QByteArray> TrimCff(QByteArrayView cff, const std::vector<bool> &keep)
{
    const Reader r{cff};
    if (!r.Has(0, 4))
        return std::nullopt;
    const auto names = ReadCffIndex(r, uchar(cff[2]));
    const auto tops = names ? ReadCffIndex(r, names->end) : std::nullopt;
    const auto strings = tops ? ReadCffIndex(r, tops->end) : std::nullopt;
    const auto globals = strings ? ReadCffIndex(r, strings->end) : std::nullopt;
    if (!globals || tops->offsets.size() != 2)
        return std::nullopt;
    const auto top = ReadCffDict(cff, tops->dataBase + tops->offsets[0], tops->dataBase + tops->offsets[1]);
    if (!top)
        return std::nullopt;
    const auto operandsOf = [](const CffDict &dict, int op) -> const std::vector<CffOperand> * {
        for (const auto &[o, operands] : dict)
            if (o == op)
                return &operands;
        return nullptr;
    };
    const auto *charStringsAt = operandsOf(*top, 17);
    if (!charStringsAt || charStringsAt->size() != 1)
        return std::nullopt;
    const auto charStrings = ReadCffIndex(r, charStringsAt->front().value);
    if (!charStrings || charStrings->at < globals->end || charStrings->offsets.size() != keep.size() + 1)
        return std::nullopt;
    const qint64 oldStart = charStrings->at, oldEnd = charStrings->end;

    // The new outlines.
    QByteArray data;
    std::vector<quint32> offsets{1};
    for (size_t g = 0; g < keep.size(); ++g) {
        if (keep[g])
            data.append(cff.data() + charStrings->dataBase + charStrings->offsets[g],
                        charStrings->offsets[g + 1] - charStrings->offsets[g]);
        else
            data.append(char(14));  // endchar
        offsets.push_back(quint32(data.size() + 1));
    }
    const int offSize = offsets.back() <= 0xFF ? 1 : offsets.back() <= 0xFFFF ? 2 : offsets.back() <= 0xFFFFFF ? 3 : 4;
    QByteArray index;
    index.append(char(keep.size() >> 8)).append(char(keep.size())).append(char(offSize));
    for (const quint32 o : offsets)
        for (int k = offSize - 1; k >= 0; --k)
            index.append(char(o >> (8 * k)));
    index += data;
    const qint64 shift = index.size() - (oldEnd - oldStart);

    QByteArray out = cff.first(oldStart).toByteArray() + index + cff.sliced(oldEnd).toByteArray();
    // An offset into what follows the outlines moves with it; one into them cannot be.
    const auto moved = [&](qint64 offset) -> std::optional<qint64> {
        if (offset >= oldEnd)
            return offset + shift;
        if (offset > oldStart)
            return std::nullopt;
        return offset;
    };
    const auto fix = [&](const CffOperand &operand) {
        const auto to = moved(operand.value);
        return to && (*to == operand.value || RewriteOperand(out, operand, *to));
    };
    // A private DICT (size, offset) moves whole; its local subroutines go with it.
    const auto fixPrivate = [&](const std::vector<CffOperand> &operands) {
        if (operands.size() != 2)
            return false;
        const qint64 size = operands[0].value, at = operands[1].value;
        if (!moved(at) || !moved(at + size))
            return false;
        if (const auto priv = ReadCffDict(cff, at, at + size)) {
            if (const auto *subrs = operandsOf(*priv, 19); subrs && subrs->size() == 1) {
                const auto to = moved(at + subrs->front().value);
                if (!to || *to - *moved(at) != subrs->front().value)
                    return false;
            }
        } else {
            return false;
        }
        return fix(operands[1]);
    };
    for (const auto &[op, operands] : *top) {
        // charset and Encoding below 3 name built-in tables, not offsets.
        if ((op == 15 || op == 16) && operands.size() == 1 && operands[0].value < 3)
            continue;
        if ((op == 15 || op == 16 || op == 1237) && !(operands.size() == 1 && fix(operands[0])))
            return std::nullopt;
        if (op == 18 && !fixPrivate(operands))
            return std::nullopt;
    }
    if (const auto *fdArrayAt = operandsOf(*top, 1236)) {
        if (fdArrayAt->size() != 1 || !fix(fdArrayAt->front()))
            return std::nullopt;
        const auto fdArray = ReadCffIndex(r, fdArrayAt->front().value);
        if (!fdArray || !moved(fdArray->at) || !moved(fdArray->end))
            return std::nullopt;
        for (size_t i = 0; i + 1 < fdArray->offsets.size(); ++i) {
            const qint64 from = fdArray->dataBase + fdArray->offsets[i], to = fdArray->dataBase + fdArray->offsets[i + 1];
            const auto fd = ReadCffDict(cff, from, to);
            if (!fd)
                return std::nullopt;
            for (const auto &[op, operands] : *fd) {
                if (op != 18)
                    continue;
                // Written where the font DICT now is.
                std::vector<CffOperand> there = operands;
                for (CffOperand &o : there)
                    o.at = *moved(o.at);
                if (!fixPrivate(there))
                    return std::nullopt;
            }
        }
    }
    return out;
}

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

QByteArray ExtractFontFace(QByteArrayView data, int index, FaceCut cut)
{
    const auto face = ReadDirectory(data, index);
    if (!face)
        return {};
    std::vector<QByteArrayView> tables;
    for (const TableRecord &t : face->tables)
        tables.push_back(data.sliced(t.offset, t.length));

    // Outlines no character reaches go (CFF outlines only; anything unexpected keeps all).
    QByteArray trimmed;
    const auto tableOf = [&](quint32 tag) -> std::optional<size_t> {
        for (size_t i = 0; i < face->tables.size(); ++i)
            if (face->tables[i].tag == tag)
                return i;
        return std::nullopt;
    };
    const auto cff = tableOf(kCffTag), cmap = tableOf(kCmapTag), maxp = tableOf(kMaxpTag);
    if (cut == FaceCut::MappedGlyphs && cff && cmap && maxp) {
        const auto glyphCount = Reader{tables[*maxp]}.U16(4);
        const auto mapped = glyphCount ? MappedGlyphs(tables[*cmap], *glyphCount) : std::nullopt;
        if (const auto smaller = mapped ? TrimCff(tables[*cff], *mapped) : std::nullopt) {
            trimmed = *smaller;
            tables[*cff] = trimmed;
        }
    }

    const qint64 header = 12 + 16 * qint64(face->numTables);
    qint64 size = header;
    for (const QByteArrayView t : tables)
        size += (t.size() + 3) & ~qint64(3);
    if (size > std::numeric_limits<quint32>::max())
        return {};

    QByteArray out(size, '\0');
    char *o = out.data();
    // The face's own header (version, table count and the search fields that follow from it).
    std::memcpy(o, data.data() + face->offset, 12);
    qint64 at = header;
    qint64 head = -1;
    for (int i = 0; i < face->numTables; ++i) {
        const QByteArrayView t = tables[i];
        std::memcpy(o + at, t.data(), t.size());
        // head's checkSumAdjustment is the whole file's, which a collection's member does not
        // have; the table's own checksum counts it as zero.
        if (face->tables[i].tag == kHeadTag && t.size() >= 12) {
            head = at;
            PutU32(o + head + 8, 0);
        }
        char *record = o + 12 + 16 * i;
        PutU32(record, face->tables[i].tag);
        PutU32(record + 4, WordSum(o + at, (t.size() + 3) & ~qint64(3)));
        PutU32(record + 8, quint32(at));
        PutU32(record + 12, quint32(t.size()));
        at += (t.size() + 3) & ~qint64(3);
    }
    if (head >= 0)
        PutU32(o + head + 8, kChecksumMagic - WordSum(o, out.size()));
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
    return ExtractFontFace(file.Data(), font->face.index, FaceCut::MappedGlyphs);
}

namespace {

std::mutex g_preparedMutex;
std::shared_future<QByteArray> g_prepared;

// The face made beforehand, or now when nobody prepared it.
QByteArray TakeCjkDeviceFont()
{
    std::shared_future<QByteArray> prepared;
    {
        std::lock_guard<std::mutex> lock(g_preparedMutex);
        prepared = std::exchange(g_prepared, {});
    }
    return prepared.valid() ? prepared.get() : ReadCjkDeviceFont();
}

}  // namespace

void PrepareCjkDeviceFont()
{
    std::lock_guard<std::mutex> lock(g_preparedMutex);
    if (!g_prepared.valid())
        g_prepared = std::async(std::launch::async, [] { return ReadCjkDeviceFont(); }).share();
}

QIODevice *OpenDeviceFont(const QString &name, QObject *parent)
{
    if (name != QLatin1String(kCjkFontName))
        return nullptr;
    QByteArray face = TakeCjkDeviceFont();
    if (face.isEmpty()) {
        qCWarning(lcFonts) << "the CJK font is gone:" << (CjkDeviceFont() ? CjkDeviceFont()->face.file : QString());
        return nullptr;
    }
    auto *buffer = new QBuffer(parent);
    buffer->setData(std::move(face));
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}
