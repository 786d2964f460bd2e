#pragma once
// How the browser engine is set up on this machine: chosen once, before the application
// object exists, from what the machine has. A user's own choice in the environment wins.
#include <QProcessEnvironment>
#include <QString>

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
};

// `hasRenderNode`: the machine has a driver that can draw (HasRenderNode); `processors`:
// how many this process may run on. In `env`, QT_QUICK_BACKEND or QSG_RHI_BACKEND set by the
// user keep Qt's own choice of scene; LIBGL_ALWAYS_SOFTWARE=1 counts as no GPU; the user's own
// QTWEBENGINE_CHROMIUM_FLAGS (even empty) are the engine's flags, and the launcher adds none.
EngineSettings ChooseEngineSettings(bool hasRenderNode, int processors, const QProcessEnvironment &env);

// What the launcher adds to the application object's arguments for `settings`: the engine
// takes the arguments after "--webEngineArgs" as its flags. Nothing when it needs none.
QStringList EngineArguments(const EngineSettings &settings);

// Chooses for this machine and applies the choice. Call before the application object is
// made; later calls change nothing.
void ApplyEngineSettings();
// Once the application object exists: undoes what only our own start needed.
void FinishEngineSettings();
// What ApplyEngineSettings chose (the defaults before it ran).
const EngineSettings &CurrentEngineSettings();
