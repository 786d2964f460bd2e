// Tests with the real browser engine: the "app" scheme is registered before the
// application object, as the launcher does.
#include "core/VersionCheck.h"
#include "web/EngineSettings.h"
#include "web/WebProfile.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <unistd.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // On a private desktop a test may start with a game's version file in its data
    // directory: its scene is then chosen as the launcher's would be.
    if (!qEnvironmentVariableIsEmpty("TORVANE_TEST_ON_A_DESKTOP"))
        ApplyStage3dWish(VersionFileAsksStage3d(HeldVersionFilePath()));
    RegisterAppScheme();
    EngineArgv appArgv(argc, argv);
    QApplication app(appArgv.Count(), appArgv.Values());
    FinishEngineSettings();
    return RUN_ALL_TESTS();
}
