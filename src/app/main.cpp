#include "app/App.h"
#include "cleaner/ProfileCleanup.h"
#include "core/VersionCheck.h"
#include "core/StartMark.h"
#include "platform/Quit.h"
#include "web/EngineSettings.h"
#include "web/WebProfile.h"

#include <QApplication>


int main(int argc, char **argv)
{
    // First, before anything a broken build could fail at.
    MarkStartOrRunPrevious(argv);
    // Whether the game draws with Stage3D chooses the engine's scene, before it starts.
    ApplyStage3dWish(VersionFileAsksStage3d(HeldVersionFilePath()));

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    RegisterAppScheme();
    SetWebProfilePreparation(ApplyPendingProfileCleanup);
    // The engine's flags for this machine ride on the application object's arguments, so
    // the environment that programs we start inherit stays as it was.
    EngineArgv appArgv(argc, argv);
    QApplication app(appArgv.Count(), appArgv.Values());
    FinishEngineSettings();
    QCoreApplication::setApplicationVersion(QStringLiteral(TORVANE_BUILD_LABEL));
    InstallTerminationHandler();
    theApp.SetArguments(arguments);
    // Per launcher target, not in the shared library: a build without keys stays keyless.
    theApp.SetUpdateKeys(QStringLiteral(TORVANE_UPDATE_KEYS).split(u' ', Qt::SkipEmptyParts));
    theApp.InitInstance();
    return theApp.ExitInstance();
}
