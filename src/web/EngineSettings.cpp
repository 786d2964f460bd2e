/*
 * Turns facts about the machine, the environment and the game into a settings record, and that
 * record into engine flags. Both functions work from their arguments alone and change nothing in
 * the process, so a choice can be made again and compared with an earlier one.
 */
#include "web/EngineSettings.h"

namespace {

// A variable set to an empty string counts as unset here.
bool IsSet(const QProcessEnvironment &env, const QString &name) { return !env.value(name).isEmpty(); }

}  // namespace

EngineSettings ChooseEngineSettings(bool hasRenderNode, int processors, const QProcessEnvironment &env,
                                    bool stage3d)
{
    EngineSettings settings;
    settings.stage3dAsked = stage3d;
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
    // Returning here leaves stage3dChoosesScene false, so a changed Stage3D wish never asks for an
    // engine restart.
    if (userChoseScene) {
        const QString backend = env.value(QStringLiteral("QT_QUICK_BACKEND"));
        settings.webGl = backend != QLatin1String("software") && backend != QLatin1String("softwarecontext");
        return settings;
    }
    const bool noGpu = !hasRenderNode || softwareGl;
    // Set even when stage3d is false: EngineRestartNeededFor needs it to notice that the wish has
    // changed since.
    settings.stage3dChoosesScene = noGpu;
    // Only a Stage3D game pays for OpenGL in software: a 2D game draws faster on the
    // runtime's canvas renderer, and starts lighter.
    settings.softwareGl = noGpu && stage3d;
    settings.softwareScene = noGpu && !stage3d;
    settings.webGl = !settings.softwareScene;
    settings.ignoreGpuBlocklist = settings.softwareGl && !env.contains(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    return settings;
}

QStringList EngineArguments(const EngineSettings &settings)
{
    QStringList flags;
    // A count of 2 gives --js-flags=--wasm-num-compilation-tasks=2; the inner option is the
    // JavaScript engine's, so it travels inside the outer one.
    if (settings.wasmCompileTasks > 0)
        flags << QStringLiteral("--js-flags=--wasm-num-compilation-tasks=%1").arg(settings.wasmCompileTasks);
    if (settings.ignoreGpuBlocklist)
        flags << QStringLiteral("--ignore-gpu-blocklist");
    if (flags.isEmpty())
        return {};
    return QStringList{QStringLiteral("--webEngineArgs")} + flags;
}
