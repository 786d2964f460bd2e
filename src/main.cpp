#include "core/App.h"
#include "game/EngineSettings.h"
#include "login/WebProfile.h"
#include "platform/Quit.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    RegisterAppScheme();
    QApplication app(argc, argv);
    FinishEngineSettings();
    QCoreApplication::setApplicationVersion(QStringLiteral(TORVANE_BUILD_LABEL));
    InstallTerminationHandler();
    theApp.SetArguments(arguments);
    // Per launcher target, not in the shared library: a build without keys stays keyless.
    theApp.SetUpdateKeys(QStringLiteral(TORVANE_UPDATE_KEYS).split(u' ', Qt::SkipEmptyParts));
    theApp.InitInstance();
    return theApp.ExitInstance();
}
