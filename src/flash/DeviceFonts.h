#pragma once
// Device fonts for movies. The runtime's own fallback font has no Chinese, so a movie's
// Chinese text in device fonts (宋体, 微软雅黑, _sans…) would be blank: the launcher gives the
// runtime one face of the system's CJK font, served on its scheme as
// "torvane-flash://fonts/<kCjkFontName>", and names that face for every default font, so
// every name the runtime does not know ends on it too.
//
// The runtime copies every face of a collection into its memory, so it gets a standalone
// file of one face, made from the collection when asked for (and not kept).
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

// Face `index` of font data as a font file of its own: that face's table directory and
// tables, with offsets and checksums made right. Empty when the data is no font, has no such
// face or names tables outside itself. MappedGlyphs also empties the CFF outlines of glyphs
// no character reaches (a collection's members share outlines: the Simplified Chinese face
// reaches about two thirds of them), which the runtime never draws.
enum class FaceCut { Whole, MappedGlyphs };
QByteArray ExtractFontFace(QByteArrayView data, int index, FaceCut cut = FaceCut::Whole);

// The first Unicode full name (name ID 4) of face `index`, as the runtime reads it: it
// registers a font file under that name. Empty when there is none.
QString FirstUnicodeFullName(QByteArrayView data, int index = 0);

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

// The served face, made now; empty when the font is gone.
QByteArray ReadCjkDeviceFont();

// Starts making the served face (and finding the font) on a thread of its own, so that the
// page that asks for it soon after gets it without the wait; the next request takes it.
void PrepareCjkDeviceFont();

// The font file `name` on the scheme's "fonts" host, or null when there is none.
QIODevice *OpenDeviceFont(const QString &name, QObject *parent);
