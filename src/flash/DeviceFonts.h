#pragma once
// Device fonts for movies. The runtime's own fallback font has no Chinese, so a movie's
// Chinese text in device fonts (宋体, 微软雅黑, _sans…) would be blank: the launcher gives the
// runtime one face of the system's CJK font, served on its scheme as
// "torvane-flash://fonts/<kCjkFontName>", and names that face for every default font, so
// every name the runtime does not know ends on it too.
//
// The runtime holds every font it is given whole, and would copy every face of a collection:
// it gets a font of one face cut (by HarfBuzz's subsetter) to what a Chinese Windows
// desktop's 宋体 covers, kept between starts in the launcher's data folder.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariantMap>

#include <optional>

class QIODevice;
class QObject;

inline constexpr char kCjkFontName[] = "cjk-sans.otf";

// One face of a font file: a collection's member, or index 0 of a plain font.
struct FontFace {
    QString file;
    int index = 0;
};

// Faces in font data: a collection's count, 1 for a plain font, 0 for anything else.
int FontFaceCount(QByteArrayView data);

// The first Unicode full name (name ID 4) of face `index`, as the runtime reads it: it
// registers a font file under that name. Empty when there is none.
QString FirstUnicodeFullName(QByteArrayView data, int index = 0);

// The characters the served face keeps, as ranges of code points: Latin, general
// punctuation, CJK symbols and punctuation, the CJK Unified Ideographs with Extension A,
// and the full-width forms.
struct CodeRange {
    char32_t first, last;
};
inline constexpr CodeRange kServedRanges[] = {
    {0x0020, 0x007E}, {0x00A0, 0x00FF}, {0x2000, 0x206F}, {0x3000, 0x303F},
    {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xFF00, 0xFFEF},
};

// `source` cut to kServedRanges as a font of its own, its outlines and names kept and its
// layout and hinting tables dropped (the runtime reads neither). Empty, and a log line,
// when the source is no font, has no such face or keeps no Chinese.
QByteArray MakeDeviceFace(const FontFace &source);

// MakeDeviceFace's result, kept in `folder` between starts under a name made of the
// source's path, size, time and face index: read back while whole (its checksum right),
// made and written anew (atomically, an older one removed) otherwise. Without a folder,
// made and not kept.
QByteArray CachedDeviceFace(const QString &folder, const FontFace &source);

// The system's font for Simplified Chinese, as fontconfig matches "Noto Sans CJK SC" in
// zh-cn, when it has common hanzi and outlines the runtime reads; with the name its face
// carries. Looked up once.
struct DeviceFont {
    FontFace face;
    QString fullName;
};
const std::optional<DeviceFont> &CjkDeviceFont();

// For the host page: "sources", the fonts the runtime loads, and "defaults", the names of
// its six default fonts (sans, serif, typewriter and the three Japanese ones), each the one
// face's name. Empty when the system has no CJK font.
QVariantMap DeviceFontSettings();

// The served face of the system's font, from the launcher's data folder or made now; empty
// when the font is gone.
QByteArray ReadCjkDeviceFont();

// Starts reading or making the served face (and finding the font) on a thread of its own,
// so that the page that asks for it soon after gets it without the wait; the next request
// takes it.
void PrepareCjkDeviceFont();

// The font file `name` on the scheme's "fonts" host, or null when there is none.
QIODevice *OpenDeviceFont(const QString &name, QObject *parent);
