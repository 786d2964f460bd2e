#include "game/EngineSettings.h"

#include <gtest/gtest.h>

namespace {

QProcessEnvironment Env(std::initializer_list<std::pair<const char *, const char *>> values)
{
    QProcessEnvironment env;
    for (const auto &[name, value] : values)
        env.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    return env;
}

}  // namespace

TEST(EngineSettings, TheSceneFollowsTheMachineUnlessTheUserChose)
{
    struct Case {
        const char *what;
        bool renderNode;
        QProcessEnvironment env;
        bool softwareScene, webGl;
    };
    const std::vector<Case> cases = {
        {"a GPU", true, Env({}), false, true},
        {"no GPU", false, Env({}), true, false},
        {"a GPU, software GL asked for", true, Env({{"LIBGL_ALWAYS_SOFTWARE", "1"}}), true, false},
        {"a GPU, software GL as a word", true, Env({{"LIBGL_ALWAYS_SOFTWARE", "TRUE"}}), true, false},
        {"a GPU, software GL turned off", true, Env({{"LIBGL_ALWAYS_SOFTWARE", "0"}}), false, true},
        {"no GPU, the user's OpenGL scene", false, Env({{"QT_QUICK_BACKEND", "opengl"}}), false, true},
        {"a GPU, the user's software scene", true, Env({{"QT_QUICK_BACKEND", "software"}}), false, false},
        {"no GPU, the user's RHI backend", false, Env({{"QSG_RHI_BACKEND", "vulkan"}}), false, true},
        {"an empty choice is none", false, Env({{"QT_QUICK_BACKEND", ""}}), true, false},
    };
    for (const Case &c : cases) {
        const EngineSettings settings = ChooseEngineSettings(c.renderNode, 8, c.env);
        EXPECT_EQ(settings.softwareScene, c.softwareScene) << c.what;
        EXPECT_EQ(settings.webGl, c.webGl) << c.what;
    }
}

TEST(EngineSettings, FewProcessorsGetNoMoreCompileThreadsThanTheyHave)
{
    struct Case {
        const char *what;
        int processors;
        QProcessEnvironment env;
        int tasks;
        QString flags;
    };
    const QString two = QStringLiteral("--js-flags=--wasm-num-compilation-tasks=2");
    const std::vector<Case> cases = {
        {"one processor", 1, Env({}), 1, QStringLiteral("--js-flags=--wasm-num-compilation-tasks=1")},
        {"two processors", 2, Env({}), 2, two},
        {"as many as the engine's threads", 3, Env({}), 0, QString()},
        {"many", 16, Env({}), 0, QString()},
        {"unknown", 0, Env({}), 0, QString()},
        {"the user's other flags stay first", 2, Env({{"QTWEBENGINE_CHROMIUM_FLAGS", " --no-sandbox "}}), 2,
         QStringLiteral("--no-sandbox ") + two},
        {"the user's own script flags", 2,
         Env({{"QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --js-flags=--max-lazy"}}), 0,
         QStringLiteral("--no-sandbox --js-flags=--max-lazy")},
    };
    for (const Case &c : cases) {
        const EngineSettings settings = ChooseEngineSettings(false, c.processors, c.env);
        EXPECT_EQ(settings.wasmCompileTasks, c.tasks) << c.what;
        EXPECT_EQ(EngineFlags(settings, c.env.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"))), c.flags)
            << c.what;
    }
}
