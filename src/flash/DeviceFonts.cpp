#include "flash/DeviceFonts.h"

#include "core/Environment.h"
#include "core/SafeFile.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>

#include <fontconfig/fontconfig.h>
#include <hb-subset.h>
#include <hb.h>

#include <future>
#include <memory>
#include <mutex>
#include <utility>

Q_LOGGING_CATEGORY(lcFonts, "torvane.flash", QtWarningMsg)

namespace {

// Bump when what MakeDeviceFace keeps changes: faces kept by an older launcher are made anew.
constexpr char kRecipe[] = "hb-subset 1";
// What a whole font's uint32 words add up to, once head's checkSumAdjustment is set.
constexpr quint32 kChecksumMagic = 0xB1B0AFBA;
// Characters a face of Simplified Chinese must have to be served.
constexpr char32_t kProbeHanzi[] = {0x4E2D, 0x6587, 0x68B5, 0x6735, 0x6B22, 0x8FCE, 0x4F60};

struct BlobFree {
    void operator()(hb_blob_t *b) const { hb_blob_destroy(b); }
};
struct FaceFree {
    void operator()(hb_face_t *f) const { hb_face_destroy(f); }
};
struct InputFree {
    void operator()(hb_subset_input_t *i) const { hb_subset_input_destroy(i); }
};
using Blob = std::unique_ptr<hb_blob_t, BlobFree>;
using Face = std::unique_ptr<hb_face_t, FaceFree>;

// A blob over `data` without a copy: it must outlive the blob.
Blob ViewBlob(QByteArrayView data)
{
    return Blob(hb_blob_create(data.data(), unsigned(data.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr));
}

quint16 U16(const char *p) { return quint16(uchar(p[0]) << 8 | uchar(p[1])); }

// The runtime (ttf-parser) takes a name as Unicode on the Unicode platform, and on the
// Windows platform in the symbol and BMP encodings.
bool IsUnicodeName(quint16 platform, quint16 encoding)
{
    return platform == 0 || (platform == 3 && (encoding == 0 || encoding == 1));
}

QString FirstUnicodeFullName(hb_face_t *face)
{
    const Blob table(hb_face_reference_table(face, HB_TAG('n', 'a', 'm', 'e')));
    unsigned size = 0;
    const char *name = hb_blob_get_data(table.get(), &size);
    const auto has = [&](qint64 at, qint64 n) { return at >= 0 && n >= 0 && at + n <= qint64(size); };
    if (!has(0, 6))
        return {};
    const int count = U16(name + 2);
    const qint64 strings = U16(name + 4);
    for (int i = 0; i < count && has(6 + 12 * qint64(i), 12); ++i) {
        const char *record = name + 6 + 12 * i;
        if (U16(record + 6) != 4 || !IsUnicodeName(U16(record), U16(record + 2)))
            continue;
        // The runtime takes the first such name, or none when it does not decode.
        const qint64 length = U16(record + 8), from = strings + U16(record + 10);
        if (!has(from, length) || length % 2)
            return {};
        QString text(length / 2, Qt::Uninitialized);
        for (qint64 k = 0; k < length / 2; ++k)
            text[k] = QChar(U16(name + from + 2 * k));
        return text;
    }
    return {};
}

// A font of one face with a name the runtime reads and the common hanzi.
bool IsServableFace(hb_face_t *face)
{
    hb_set_t *unicodes = hb_set_create();
    hb_face_collect_unicodes(face, unicodes);
    bool ok = !FirstUnicodeFullName(face).isEmpty();
    for (const char32_t c : kProbeHanzi)
        ok = ok && hb_set_has(unicodes, c);
    hb_set_destroy(unicodes);
    return ok;
}

// The whole file's words add up as its head table says: nothing cut off or changed since.
bool ChecksumHolds(QByteArrayView data)
{
    quint32 sum = 0;
    const auto *p = reinterpret_cast<const uchar *>(data.data());
    qsizetype i = 0;
    for (; i + 4 <= data.size(); i += 4)
        sum += quint32(p[i]) << 24 | quint32(p[i + 1]) << 16 | quint32(p[i + 2]) << 8 | p[i + 3];
    quint32 last = 0;
    for (int k = 0; k < 4; ++k)
        last = last << 8 | (i + k < data.size() ? p[i + k] : 0);
    return sum + last == kChecksumMagic;
}

// The cached face of `source` in `folder`, named by what identifies the source's file.
QString CacheName(const FontFace &source)
{
    const QFileInfo info(source.file);
    if (!info.exists())
        return {};
    QCryptographicHash key(QCryptographicHash::Sha256);
    key.addData(QStringLiteral("%1\n%2\n%3\n%4\n%5")
                    .arg(info.absoluteFilePath())
                    .arg(info.size())
                    .arg(info.lastModified().toMSecsSinceEpoch())
                    .arg(source.index)
                    .arg(QLatin1String(kRecipe))
                    .toUtf8());
    return QStringLiteral("DeviceFont-") + QString::fromLatin1(key.result().toHex().left(24)) + QStringLiteral(".otf");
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
    for (const char32_t c : kProbeHanzi)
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
    return int(hb_face_count(ViewBlob(data).get()));
}

QString FirstUnicodeFullName(QByteArrayView data, int index)
{
    if (index < 0)
        return {};
    const Blob blob = ViewBlob(data);
    const Face face(hb_face_create(blob.get(), unsigned(index)));
    return FirstUnicodeFullName(face.get());
}

QByteArray MakeDeviceFace(const FontFace &source)
{
    const Blob blob(hb_blob_create_from_file_or_fail(QFile::encodeName(source.file).constData()));
    const Face face(blob && source.index >= 0 ? hb_face_create(blob.get(), unsigned(source.index)) : nullptr);
    std::unique_ptr<hb_subset_input_t, InputFree> input(hb_subset_input_create_or_fail());
    if (!face || !input) {
        qCWarning(lcFonts) << "the CJK font cannot be read:" << source.file;
        return {};
    }
    hb_set_t *unicodes = hb_subset_input_unicode_set(input.get());
    for (const CodeRange &r : kServedRanges)
        hb_set_add_range(unicodes, r.first, r.last);
    // The runtime lays text out by itself from the character map and advances: the layout
    // tables would only pull the glyphs of other forms back in, and it draws unhinted.
    hb_set_t *drop = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char *tag : {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "vhea", "vmtx", "VORG", "DSIG"})
        hb_set_add(drop, hb_tag_from_string(tag, -1));
    hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NO_HINTING);

    const Face subset(hb_subset_or_fail(face.get(), input.get()));
    if (!subset || !IsServableFace(subset.get())) {
        qCWarning(lcFonts) << "the CJK font" << source.file << "face" << source.index << "gives no Chinese face";
        return {};
    }
    const Blob out(hb_face_reference_blob(subset.get()));
    unsigned size = 0;
    const char *data = hb_blob_get_data(out.get(), &size);
    return QByteArray(data, qsizetype(size));
}

QByteArray CachedDeviceFace(const QString &folder, const FontFace &source)
{
    const QString name = CacheName(source);
    if (folder.isEmpty() || name.isEmpty())
        return MakeDeviceFace(source);
    const QDir dir(folder);
    const QString path = dir.filePath(name);
    QFile kept(path);
    if (kept.open(QIODevice::ReadOnly)) {
        QByteArray face = kept.readAll();
        if (ChecksumHolds(face) && FontFaceCount(face) == 1)
            return face;
        qCInfo(lcFonts) << "the kept device font is damaged; making it anew:" << path;
    }
    QByteArray face = MakeDeviceFace(source);
    if (face.isEmpty())
        return face;
    dir.mkpath(QStringLiteral("."));
    if (!WriteFileAtomically(path, face, 0600)) {
        qCInfo(lcFonts) << "the device font cannot be kept in" << folder;
        return face;
    }
    // Faces of an earlier source (another version of the font, or of this launcher) go.
    for (const QString &old : dir.entryList({QStringLiteral("DeviceFont-*.otf")}, QDir::Files))
        if (old != name)
            QFile::remove(dir.filePath(old));
    return face;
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
        // The runtime reads outlines of TrueType and OpenType faces only, and needs the name.
        const Blob blob(hb_blob_create_from_file_or_fail(QFile::encodeName(face->file).constData()));
        const Face hbFace(blob ? hb_face_create(blob.get(), unsigned(face->index)) : nullptr);
        const QString name = hbFace ? FirstUnicodeFullName(hbFace.get()) : QString();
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

namespace {

QByteArray ReadCjkDeviceFontInto(const QString &folder)
{
    const std::optional<DeviceFont> &font = CjkDeviceFont();
    return font ? CachedDeviceFace(folder, font->face) : QByteArray();
}

}  // namespace

QByteArray ReadCjkDeviceFont()
{
    return ReadCjkDeviceFontInto(GetDataDirectory());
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
    // The folder is found here: the environment and the launcher's state are the main thread's.
    const QString folder = GetDataDirectory();
    if (!g_prepared.valid())
        g_prepared = std::async(std::launch::async, [folder] { return ReadCjkDeviceFontInto(folder); }).share();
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
