#include "web/EngineSettings.h"

#include "platform/HardwareFacts.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThread>

Q_LOGGING_CATEGORY(lcEngine, "torvane.engine", QtWarningMsg)

namespace {

const char kGlIntegration[] = "QT_XCB_GL_INTEGRATION";
bool g_setGlIntegration = false;

EngineSettings &Current()
{
    static EngineSettings settings;
    return settings;
}

}  // namespace

void ApplyEngineSettings()
{
    static bool applied = false;
    if (applied)
        return;
    applied = true;
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    Current() = ChooseEngineSettings(HasRenderNode(), QThread::idealThreadCount(), env);
    const EngineSettings &settings = Current();
    if (settings.softwareScene) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // A software scene needs no GL at all. Probing GLX would load the software
        // rasterizer (some 30 MiB) into the process; the X11 platform skips it for our own
        // start only (see FinishEngineSettings).
        if (!qEnvironmentVariableIsSet(kGlIntegration)) {
            qputenv(kGlIntegration, "none");
            g_setGlIntegration = true;
        }
    } else {
        // The engine shares its GL context with the widgets; it wants to be told before start.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    }
    qCInfo(lcEngine) << "software scene:" << settings.softwareScene << "WebGL:" << settings.webGl
                     << "WebAssembly compile threads:" << settings.wasmCompileTasks;
}

const EngineSettings &CurrentEngineSettings() { return Current(); }

void FinishEngineSettings()
{
    if (!g_setGlIntegration)
        return;
    // The X11 platform reads the variable the first time it is asked about OpenGL: ask it
    // now, then programs we start (a browser, a mail program, the next launcher) get the
    // environment as it was.
    QOpenGLContext::supportsThreadedOpenGL();
    qunsetenv(kGlIntegration);
    g_setGlIntegration = false;
}
