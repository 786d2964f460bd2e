/*
 * Derives both settings purely from its two arguments: a scene the user chose is settled first,
 * otherwise WebGL is on exactly when the scene is not software.
 */
#include "game/EngineSettings.h"

namespace {

// A variable set to an empty string counts as unset.
bool IsSet(const QProcessEnvironment &env, const QString &name) { return !env.value(name).isEmpty(); }

}  // namespace

EngineSettings ChooseEngineSettings(bool hasRenderNode, const QProcessEnvironment &env)
{
    EngineSettings settings;
    const bool userChoseScene = IsSet(env, QStringLiteral("QT_QUICK_BACKEND")) ||
                                IsSet(env, QStringLiteral("QSG_RHI_BACKEND"));
    // Besides 1, "true" counts in any letter case; "yes" does not.
    const bool softwareGl = env.value(QStringLiteral("LIBGL_ALWAYS_SOFTWARE")) == QLatin1String("1") ||
                            env.value(QStringLiteral("LIBGL_ALWAYS_SOFTWARE")).compare(QLatin1String("true"),
                                                                                       Qt::CaseInsensitive) == 0;
    if (userChoseScene) {
        const QString backend = env.value(QStringLiteral("QT_QUICK_BACKEND"));
        // With only QSG_RHI_BACKEND set, backend is empty, so WebGL stays on even without a render
        // node.
        settings.webGl = backend != QLatin1String("software") && backend != QLatin1String("softwarecontext");
        return settings;
    }
    settings.softwareScene = !hasRenderNode || softwareGl;
    settings.webGl = !settings.softwareScene;
    return settings;
}
