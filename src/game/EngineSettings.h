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
};

// `hasRenderNode`: the machine has a driver that can draw (HasRenderNode). In `env`,
// QT_QUICK_BACKEND or QSG_RHI_BACKEND set by the user keep Qt's own choice of scene;
// LIBGL_ALWAYS_SOFTWARE=1 counts as no GPU.
EngineSettings ChooseEngineSettings(bool hasRenderNode, const QProcessEnvironment &env);

// Chooses for this machine and applies the choice. Call before the application object is
// made; later calls change nothing.
void ApplyEngineSettings();
// Once the application object exists: undoes what only our own start needed.
void FinishEngineSettings();
// What ApplyEngineSettings chose (the defaults before it ran).
const EngineSettings &CurrentEngineSettings();
