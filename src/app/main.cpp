#include "app/App.h"
#include "cleaner/ProfileCleanup.h"
#include "core/StartMark.h"
#include "platform/Quit.h"
#include "web/EngineSettings.h"
#include "web/WebProfile.h"

#include <QApplication>

#include <vector>

int main(int argc, char **argv)
{
    // First, before anything a broken build could fail at.
    MarkStartOrRunPrevious(argv);

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    RegisterAppScheme();
    SetWebProfilePreparation(ApplyPendingProfileCleanup);
    // The engine's flags for this machine ride on the application object's arguments, so
    // the environment that programs we start inherit stays as it was. The application
    // object keeps pointers into these for its whole life.
    std::vector<QByteArray> extra;
    std::vector<char *> appArgv(argv, argv + argc);
    for (const QString &argument : EngineArguments(CurrentEngineSettings()))
        extra.push_back(argument.toLocal8Bit());
    for (QByteArray &argument : extra)
        appArgv.push_back(argument.data());
    int appArgc = int(appArgv.size());
    appArgv.push_back(nullptr);
    QApplication app(appArgc, appArgv.data());
    FinishEngineSettings();
    QCoreApplication::setApplicationVersion(QStringLiteral(TORVANE_BUILD_LABEL));
    InstallTerminationHandler();
    theApp.SetArguments(arguments);
    // Per launcher target, not in the shared library: a build without keys stays keyless.
    theApp.SetUpdateKeys(QStringLiteral(TORVANE_UPDATE_KEYS).split(u' ', Qt::SkipEmptyParts));
    theApp.InitInstance();
    return theApp.ExitInstance();
}
