/*
 * Picks the engine settings once per process, from the render node check and the environment, and
 * keeps them for later readers.
 */
#include "game/EngineSettings.h"

#include "platform/HardwareFacts.h"

#include <QLoggingCategory>
#include <QQuickWindow>
#include <QSGRendererInterface>

Q_LOGGING_CATEGORY(lcEngine, "torvane.engine", QtWarningMsg)

namespace {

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
    Current() = ChooseEngineSettings(HasRenderNode(), env);
    const EngineSettings &settings = Current();
    // Qt Quick heeds this only before its first window is created.
    if (settings.softwareScene)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qCInfo(lcEngine) << "software scene:" << settings.softwareScene << "WebGL:" << settings.webGl;
}

// Before ApplyEngineSettings runs, this refers to default-constructed settings; the same reference
// shows the chosen ones afterwards.
const EngineSettings &CurrentEngineSettings() { return Current(); }
