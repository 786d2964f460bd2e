#include "web/EngineSettings.h"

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
        QStringList arguments;
    };
    const auto tasks = [](int n) {
        return QStringList{"--webEngineArgs", QStringLiteral("--js-flags=--wasm-num-compilation-tasks=%1").arg(n)};
    };
    const std::vector<Case> cases = {
        {"one processor", 1, Env({}), tasks(1)},
        {"two processors", 2, Env({}), tasks(2)},
        {"as many as the engine's threads", 3, Env({}), {}},
        {"many", 16, Env({}), {}},
        {"unknown", 0, Env({}), {}},
        {"the user's own engine flags", 2, Env({{"QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox"}}), {}},
        {"the user's own empty engine flags", 2, Env({{"QTWEBENGINE_CHROMIUM_FLAGS", ""}}), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EngineArguments(ChooseEngineSettings(false, c.processors, c.env)), c.arguments) << c.what;
}
