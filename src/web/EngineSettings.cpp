#include "web/EngineSettings.h"

namespace {

bool IsSet(const QProcessEnvironment &env, const QString &name) { return !env.value(name).isEmpty(); }

}  // namespace

EngineSettings ChooseEngineSettings(bool hasRenderNode, int processors, const QProcessEnvironment &env)
{
    EngineSettings settings;
    // The engine's own count on two processors; there, two compile threads start the game
    // sooner than one or three.
    const int engineCompileTasks = 3;
    if (processors > 0 && processors < engineCompileTasks && !env.contains(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")))
        settings.wasmCompileTasks = processors;
    const bool userChoseScene = IsSet(env, QStringLiteral("QT_QUICK_BACKEND")) ||
                                IsSet(env, QStringLiteral("QSG_RHI_BACKEND"));
    const bool softwareGl = env.value(QStringLiteral("LIBGL_ALWAYS_SOFTWARE")) == QLatin1String("1") ||
                            env.value(QStringLiteral("LIBGL_ALWAYS_SOFTWARE")).compare(QLatin1String("true"),
                                                                                       Qt::CaseInsensitive) == 0;
    if (userChoseScene) {
        const QString backend = env.value(QStringLiteral("QT_QUICK_BACKEND"));
        settings.webGl = backend != QLatin1String("software") && backend != QLatin1String("softwarecontext");
        return settings;
    }
    settings.softwareScene = !hasRenderNode || softwareGl;
    settings.webGl = !settings.softwareScene;
    return settings;
}

QStringList EngineArguments(const EngineSettings &settings)
{
    if (settings.wasmCompileTasks <= 0)
        return {};
    return {QStringLiteral("--webEngineArgs"),
            QStringLiteral("--js-flags=--wasm-num-compilation-tasks=%1").arg(settings.wasmCompileTasks)};
}
