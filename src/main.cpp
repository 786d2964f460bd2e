#include "core/App.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QApplication app(argc, argv);
    theApp.SetArguments(arguments);
    theApp.InitInstance();
    return theApp.ExitInstance();
}
