/*
 * Holds the fixed UI texts, layout rectangles and agent code in three file-local objects, and
 * hands them out through free functions. The position of an entry in its list is the index callers
 * pass, so entries cannot be moved or inserted without changing the callers. The launcher's own
 * messages and the update server address are worked out on each call instead.
 */
#include "core/Tables.h"

#include <QByteArray>

#ifndef TORVANE_AGENT_CODE
#error "TORVANE_AGENT_CODE must be set by the build"
#endif
#ifndef TORVANE_UPDATE_SERVER
#error "TORVANE_UPDATE_SERVER must be set by the build"
#endif

CLanguage::CLanguage()
{
    // The array has kCount slots: one text too many does not compile, but one too few compiles and
    // leaves a null pointer in the last slot. A new text therefore needs kCount raised with it.
    static const char16_t *const texts[kCount] = {
        u"是否退出游戏？",
        u"此操作将退出游戏，您是想：",
        u"声音",
        u"隐藏窗口",
        u"最小化",
        u"还原",
        u"关闭",
        u"\n\n   请稍候，正在清理中",
        u"无法检测到您的 Flashplayer 版本或者版本过低，建议您在线安装最新版的 Flashplayer 后继续游戏",
        u"游戏客户端",
        u"把本程序设置为显示图标和通知以便操作",
        u"你可以点击气泡右边的扳手图标",
        u"正在下载更新文件",
        u"direz.exe",
        u"文件大小",
        u"下载速度",
        u"游戏版本",
        u"刷新 (&F5)",
        u"隐藏/恢复 (&F9)",
        u"清理缓存",
        u"重新提示",
        u"Flash 设置",
        u"退出",
        u"清理浏览器缓存",
        u"开始清理",
        u"清理flash缓存",
        u"该操作会删除缓存中的文件，是否继续清理缓存？若继续，在输入框内输入\u201Cyes\u201D",
        u"当前操作将退出游戏，是否继续",
        u"最小化到系统托盘，不退出游戏",
        u"退出游戏",
        u"记住我的选择",
        u"确定",
        u"取消",
        u"梵朵",
        u"最大化",
        u"设置",
        u"向下还原",
        u"打开声音",
        u"关闭声音",
        u"关闭提示",
        u"缓存清理工具",
        u"游戏正在更新中，是否退出自动更新？",
        u"  设置成功！\n\n  下次点击\u201C关闭\u201D按钮时会重新提示您选择操作。  ",
        u"网络忙，请清理缓存并关闭之后重新打开！",
        u"游戏启动中，是否退出？",
        u"游戏客户端更新失败，请到官网下载最新版本！",
    };
    for (int i = 0; i < kCount; ++i)
        m_texts[i] = QString::fromUtf16(texts[i]);
}
CLanguage::~CLanguage() = default;

CPosition::CPosition()
{
    // The last entry shows the arithmetic: 946 - 472 = 474 wide and 421 - 390 = 31 high.
    m_rects = {{
        {502, 137, 570, 162},  // link 1, official site
        {580, 137, 648, 162},  // link 2, recharge
        {798, 137, 866, 162},  // link 3, forum
        {873, 137, 941, 162},  // link 4, customer service
        {920, 121, 938, 140},  // minimise
        {941, 121, 959, 140},  // close
        {482, 175, 952, 495},  // login page browser
        {482, 173, 952, 361},  // notice page browser
        {512, 430, 572, 445},  // file size label
        {572, 430, 702, 445},  // file size value
        {512, 450, 592, 465},  // download speed label
        {572, 450, 652, 465},  // download speed value
        {642, 370, 777, 386},  // downloading label
        {472, 390, 946, 421},  // progress movie, 474 x 31
    }};
}
CPosition::~CPosition() = default;

CAgent::CAgent() : m_code(QStringLiteral(TORVANE_AGENT_CODE)) {}
CAgent::~CAgent() = default;

// Construction order matters only in that all three exist before InitInstance.
static const CPosition g_position;
// The order of static initialisation across source files is not fixed, so another file's static
// initialiser must not call the getters below.
static const CLanguage g_language;
static const CAgent g_agent;

QString GetUiText(int index) { return g_language.Text(index); }

QString GetLauncherText(LauncherText text)
{
    // There is no default case, so a compiler that checks enum switches can report a new
    // enumerator without a text. A value outside the enum gets the empty string.
    switch (text) {
    case LauncherText::GameMovieFailed:
        return QStringLiteral("游戏画面加载失败，请按 F5 刷新。如果仍然失败，请清理缓存后重新打开游戏。");
    case LauncherText::Stage3dUnavailable:
        return QStringLiteral("游戏需要 3D 加速，但这台电脑现在无法提供，游戏画面可能无法显示。"
                              "请安装或更新显卡驱动后重新打开游戏。");
    }
    return QString();
}
const LayoutRect &GetLayoutRect(int index) { return g_position.Rect(index); }
QString GetAgentCode() { return g_agent.Code(); }

QString GetUpdateServerBase()
{
    // A variable that is unset and one that is set but empty look the same here, and both give the
    // built-in address.
    const QByteArray env = qgetenv("TORVANE_UPDATE_SERVER");
    QString base = env.isEmpty() ? QStringLiteral(TORVANE_UPDATE_SERVER) : QString::fromUtf8(env);
    // VersionFileUrl appends a path that begins with a slash, so trailing ones are removed:
    // "host//" becomes "host".
    while (base.endsWith(u'/'))
        base.chop(1);
    return base;
}
