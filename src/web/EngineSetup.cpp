#include "web/EngineSettings.h"

#include "platform/HardwareFacts.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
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

// Sets up what must be in place before the application object for `settings`, undoing
// what an earlier choice in this process set.
void Apply(const EngineSettings &settings)
{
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
        if (g_setGlIntegration) {
            qunsetenv(kGlIntegration);
            g_setGlIntegration = false;
        }
        if (settings.softwareGl) {
            // An earlier software choice named the software scene graph itself, which the
            // graphics API alone does not undo.
            QQuickWindow::setSceneGraphBackend(QString());
            QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        }
        // The engine shares its GL context with the widgets; it wants to be told before start.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    }
    qCInfo(lcEngine) << "software scene:" << settings.softwareScene << "WebGL:" << settings.webGl
                     << "OpenGL in software for Stage3D:" << settings.softwareGl
                     << "WebAssembly compile threads:" << settings.wasmCompileTasks;
}

// Whether OpenGL works here; its renderer's name in `renderer`.
bool OpenGlWorks(QString *renderer)
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        return false;
    *renderer = QString::fromLatin1(reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER)));
    context.doneCurrent();
    return true;
}

}  // namespace

void ApplyEngineSettings()
{
    static bool applied = false;
    if (applied)
        return;
    applied = true;
    Current() = ChooseEngineSettings(HasRenderNode(), QThread::idealThreadCount(),
                                     QProcessEnvironment::systemEnvironment());
    Apply(Current());
}

void ApplyStage3dWish(bool stage3d)
{
    ApplyEngineSettings();
    if (QCoreApplication::instance()) {
        qCWarning(lcEngine) << "the engine is already set up; the game's wish for Stage3D counts from the next start";
        return;
    }
    const EngineSettings settings = ChooseEngineSettings(HasRenderNode(), QThread::idealThreadCount(),
                                                         QProcessEnvironment::systemEnvironment(), stage3d);
    if (settings == Current())
        return;
    Current() = settings;
    Apply(settings);
}

bool EngineRestartNeededFor(bool stage3d)
{
    return Current().stage3dChoosesScene && Current().stage3dAsked != stage3d;
}

const EngineSettings &CurrentEngineSettings() { return Current(); }

EngineArgv::EngineArgv(int argc, char **argv) : m_values(argv, argv + argc)
{
    for (const QString &argument : EngineArguments(CurrentEngineSettings()))
        m_extra.push_back(argument.toLocal8Bit());
    for (QByteArray &argument : m_extra)
        m_values.push_back(argument.data());
    m_count = int(m_values.size());
    m_values.push_back(nullptr);
}

void FinishEngineSettings()
{
    EngineSettings &settings = Current();
    if (settings.softwareGl) {
        QString renderer;
        if (OpenGlWorks(&renderer)) {
            qCInfo(lcEngine) << "Stage3D draws with OpenGL on" << renderer;
        } else {
            // No scene at all would be worse than a game without Stage3D: the game window
            // tells the player when the game asks for it.
            qCWarning(lcEngine) << "OpenGL does not start on this display; the game cannot have Stage3D, "
                                   "and the engine draws in software";
            settings.softwareGl = false;
            settings.softwareScene = true;
            settings.webGl = false;
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        }
    }
    if (!g_setGlIntegration)
        return;
    // The X11 platform reads the variable the first time it is asked about OpenGL: ask it
    // now, then programs we start (a browser, a mail program, the next launcher) get the
    // environment as it was.
    QOpenGLContext::supportsThreadedOpenGL();
    qunsetenv(kGlIntegration);
    g_setGlIntegration = false;
}
