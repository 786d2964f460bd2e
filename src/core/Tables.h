#pragma once
// The three read-only tables every window shares: UI texts, layout rectangles of the
// 1062 x 583 background picture, and the channel's agent code. Filled at static
// initialisation, never written afterwards, so the download thread may read them too.
#include <QRect>
#include <QString>
#include <array>

class CLanguage {
public:
    static constexpr int kCount = 46;
    CLanguage();
    virtual ~CLanguage();
    const QString &Text(int index) const { return m_texts[index]; }

private:
    std::array<QString, kCount> m_texts;
};

// Left, top, right, bottom; right and bottom are outside the rectangle.
struct LayoutRect {
    int left, top, right, bottom;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    QRect ToQRect() const { return QRect(left, top, Width(), Height()); }
};

class CPosition {
public:
    static constexpr int kCount = 14;
    CPosition();
    virtual ~CPosition();
    const LayoutRect &Rect(int index) const { return m_rects[index]; }

private:
    std::array<LayoutRect, kCount> m_rects{};
};

class CAgent {
public:
    CAgent();
    virtual ~CAgent();
    const QString &Code() const { return m_code; }

private:
    QString m_code;
};

// Index 0..45; the index is not validated.
QString GetUiText(int index);
// Index 0..13.
const LayoutRect &GetLayoutRect(int index);

// The launcher's own messages for what the game's text table has no words for.
enum class LauncherText {
    // The Flash runtime could not play the game's movie, or stopped.
    GameMovieFailed,
    // The game asked for 3D drawing (Stage3D), which this machine cannot give it.
    Stage3dUnavailable,
};
QString GetLauncherText(LauncherText text);
QString GetAgentCode();

// The built-in base address of the update server; TORVANE_UPDATE_SERVER in the
// environment replaces it at run time.
QString GetUpdateServerBase();
