#pragma once
// How the browser engine is set up on this machine: chosen once, before the application
// object exists, from what the machine has. A user's own choice in the environment wins.
#include <QProcessEnvironment>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

struct EngineSettings {
    // Qt Quick, which puts the engine's frames on screen, draws in software. Without a
    // GPU its OpenGL would be a software rasterizer: slower to start, heavier, and busy
    // with every frame.
    bool softwareScene = false;
    // Whether pages can have WebGL: not when the engine runs without a GPU (it does with
    // a software scene). The Flash runtime then goes straight to its canvas renderer.
    bool webGl = true;
    // How many threads compile WebAssembly (the Flash runtime) at once; 0 leaves the
    // engine's own count, three on two processors. With fewer processors than compile threads
    // they crowd out the page's own thread and the movie starts later.
    int wasmCompileTasks = 0;
    // A game that draws with Stage3D gets it only from WebGL 2. Without a GPU driver the
    // scene then runs on OpenGL in software (Mesa's rasterizer) and the engine is told to
    // accept it, which it refuses by default.
    bool softwareGl = false;
    bool ignoreGpuBlocklist = false;
    // What the game asked for at start, and whether that chose the scene: only on a
    // machine without a GPU driver whose user left the scene to us.
    bool stage3dAsked = false;
    bool stage3dChoosesScene = false;

    bool operator==(const EngineSettings &) const = default;
};

// `hasRenderNode`: the machine has a driver that can draw (HasRenderNode); `processors`:
// how many this process may run on. In `env`, QT_QUICK_BACKEND or QSG_RHI_BACKEND set by the
// user keep Qt's own choice of scene; LIBGL_ALWAYS_SOFTWARE=1 counts as no GPU; the user's own
// QTWEBENGINE_CHROMIUM_FLAGS (even empty) are the engine's flags, and the launcher adds none.
// `stage3d`: the game draws with Stage3D (its version file says so).
EngineSettings ChooseEngineSettings(bool hasRenderNode, int processors, const QProcessEnvironment &env,
                                    bool stage3d = false);

// What the launcher adds to the application object's arguments for `settings`: the engine
// takes the arguments after "--webEngineArgs" as its flags. Nothing when it needs none.
QStringList EngineArguments(const EngineSettings &settings);

// The process's arguments with EngineArguments(CurrentEngineSettings()) after them, for the
// application object, which keeps pointers into them for its whole life.
class EngineArgv {
public:
    EngineArgv(int argc, char **argv);
    int &Count() { return m_count; }
    char **Values() { return m_values.data(); }

private:
    std::vector<QByteArray> m_extra;
    std::vector<char *> m_values;
    int m_count = 0;
};

// Chooses for this machine and applies the choice. Call before the application object is
// made; later calls change nothing.
void ApplyEngineSettings();
// Chooses again for a game that draws with Stage3D, as its version file said at the last
// check. Call before the application object is made; afterwards it only logs.
void ApplyStage3dWish(bool stage3d);
// Whether the engine must start again to follow the game's wish as the version file now
// states it: it changes the scene on this machine and this process chose without it.
bool EngineRestartNeededFor(bool stage3d);
// Once the application object exists: undoes what only our own start needed, and falls
// back to the software scene when the OpenGL one chosen for Stage3D cannot start here.
void FinishEngineSettings();
// What ApplyEngineSettings chose (the defaults before it ran).
const EngineSettings &CurrentEngineSettings();
