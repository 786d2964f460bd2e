/*
 * Checks how the launcher turns a machine's render node, its processor count and the user's
 * environment into settings for the web engine. ChooseEngineSettings makes the decision from its
 * arguments, and EngineArguments turns the result into command line arguments, so the tables can
 * describe machines other than the one running the tests. The rule throughout is that a choice the
 * user made through the environment takes precedence over the launcher's own. The last test adds
 * the wish for Stage3D and compares the result with the same machine without it.
 */
#include "web/EngineSettings.h"

#include <gtest/gtest.h>

namespace {

// Builds an environment holding just the given pairs. A value of "" leaves the variable present
// but empty, which the cases below tell apart from an absent one.
QProcessEnvironment Env(std::initializer_list<std::pair<const char *, const char *>> values)
{
    // A default QProcessEnvironment is empty rather than a copy of the process's own, so variables
    // set on the test machine cannot change a result.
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
        // softwareScene is the launcher's own choice of a software scene, not the state of the
        // scene: with QT_QUICK_BACKEND=software it stays false, as the user has already chosen,
        // yet webGl is false too.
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
        // Eight processors are more than the limit on compile threads concerns, and the Stage3D
        // wish is left at its default.
        const EngineSettings settings = ChooseEngineSettings(c.renderNode, 8, c.env);
        EXPECT_EQ(settings.softwareScene, c.softwareScene) << c.what;
        EXPECT_EQ(settings.webGl, c.webGl) << c.what;
    }
}

// The flag appears only for one or two processors. Three or more need no limit, and 0 means the
// count is unknown, so nothing is passed. QTWEBENGINE_CHROMIUM_FLAGS holds the flag back by being
// present, even when empty, unlike an empty QT_QUICK_BACKEND, which counts as no choice.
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

// A Stage3D game gets WebGL 2 on a machine without a GPU driver (OpenGL in software, the
// engine told to accept it); a 2D game, a GPU or the user's own choice keep things as they are.
TEST(EngineSettings, AStage3dGameGetsOpenGlInSoftwareOnlyWhereThatIsWhatItLacks)
{
    struct Case {
        const char *what;
        bool renderNode;
        QProcessEnvironment env;
        // blocklistFlag is kept apart from softwareGl because the user's engine flags hold back
        // the launcher's argument but not its choice of software OpenGL. choosesScene tells
        // whether the wish for Stage3D makes a difference on this machine.
        bool webGl, softwareGl, blocklistFlag, choosesScene;
    };
    const std::vector<Case> cases = {
        {"no GPU", false, Env({}), true, true, true, true},
        {"software GL asked for", true, Env({{"LIBGL_ALWAYS_SOFTWARE", "1"}}), true, true, true, true},
        {"a GPU", true, Env({}), true, false, false, false},
        {"no GPU, the user's software scene", false, Env({{"QT_QUICK_BACKEND", "software"}}), false, false, false,
         false},
        {"no GPU, the user's engine flags", false, Env({{"QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox"}}), true, true,
         false, true},
    };
    for (const Case &c : cases) {
        const EngineSettings settings = ChooseEngineSettings(c.renderNode, 8, c.env, true);
        // False even without a GPU, where the same call without the wish picks the software scene:
        // that scene would leave the game without WebGL.
        EXPECT_FALSE(settings.softwareScene) << c.what;
        EXPECT_EQ(settings.webGl, c.webGl) << c.what;
        EXPECT_EQ(settings.softwareGl, c.softwareGl) << c.what;
        EXPECT_EQ(EngineArguments(settings).contains("--ignore-gpu-blocklist"), c.blocklistFlag) << c.what;
        EXPECT_EQ(settings.stage3dChoosesScene, c.choosesScene) << c.what;
        // Without the wish, the same machine keeps today's choice.
        const EngineSettings plain = ChooseEngineSettings(c.renderNode, 8, c.env);
        EXPECT_FALSE(plain.softwareGl) << c.what;
        EXPECT_FALSE(EngineArguments(plain).contains("--ignore-gpu-blocklist")) << c.what;
        // The answer is the same with and without the wish, so it can be read from settings made
        // before anyone knows whether the game needs Stage3D.
        EXPECT_EQ(plain.stage3dChoosesScene, c.choosesScene) << c.what;
    }
    // With few processors both flags go to the engine.
    EXPECT_EQ(EngineArguments(ChooseEngineSettings(false, 2, Env({}), true)),
              (QStringList{"--webEngineArgs", "--js-flags=--wasm-num-compilation-tasks=2", "--ignore-gpu-blocklist"}));
}
