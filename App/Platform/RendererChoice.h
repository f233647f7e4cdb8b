#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// Which scene graph backend Qt Quick draws the window with.
//
// Qt Quick's default is OpenGL. Without a GPU, Mesa answers that with a software rasteriser
// (llvmpipe, softpipe, swrast), which costs tens of MiB and a tenth of a second at start-up only to
// draw flat panels more slowly than Qt's own software backend does. So the application takes the
// software backend whenever OpenGL would be a software rasteriser or is not available at all, and
// keeps OpenGL on a hardware driver. Every screen is built from items both backends draw alike.
namespace RendererChoice {

enum class Backend {
    software, // Qt Quick's software scene graph (QPainter on the window's backing store)
    openGL, // the default scene graph over OpenGL
    qtDefault, // Qt's own choice: the user set one of Qt's variables, which Qt then honours
};

// What the choice is made from; everything but the renderer is known without touching a driver.
struct Inputs
{
    // VELLUMOR_RENDERER: "software" or "opengl" forces that backend; anything else is ignored.
    QString forced;
    // QT_QUICK_BACKEND or QSG_RHI_BACKEND is set: Qt reads it itself.
    bool qtVariableSet = false;
    // A GPU device node exists (/dev/dri/renderD*, /dev/dri/card*, /dev/nvidia*). Without one no
    // OpenGL driver can be a hardware one, so there is nothing to ask.
    bool gpuDevicePresent = true;
    // GL_RENDERER of a probe context; nullopt when no OpenGL context could be made, or before the
    // probe ran.
    std::optional<QString> openGLRenderer;
};

// The name of the variable that forces a backend.
inline constexpr char overrideVariable[] = "VELLUMOR_RENDERER";

// True for the renderer strings of software rasterisers (Mesa's llvmpipe, softpipe and swrast,
// "Software Rasterizer", Microsoft's Basic Render Driver).
[[nodiscard]] bool isSoftwareRasteriser(QStringView renderer);

// Whether the choice needs the OpenGL renderer string, i.e. a probe context, first.
[[nodiscard]] bool needsProbe(const Inputs &inputs);

// The backend for those inputs. With a probe needed and not run (no renderer), OpenGL counts as
// unavailable.
[[nodiscard]] Backend choose(const Inputs &inputs);

// The inputs of this process: its environment and device nodes; the renderer stays unset.
[[nodiscard]] Inputs inspectSystem();

// GL_RENDERER of a throw-away OpenGL context on an offscreen surface; nullopt when the platform has
// no OpenGL. Needs a QGuiApplication.
[[nodiscard]] std::optional<QString> probeOpenGLRenderer();

// Chooses and tells Qt Quick; call after the application object exists and before the first
// QQuickWindow. Returns the backend chosen.
Backend apply();

} // namespace RendererChoice
