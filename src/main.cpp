#include "core/App.h"
#include "login/WebProfile.h"
#include "platform/Quit.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    RegisterAppScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(TORVANE_BUILD_LABEL));
    InstallTerminationHandler();
    theApp.SetArguments(arguments);
    theApp.InitInstance();
    return theApp.ExitInstance();
}
