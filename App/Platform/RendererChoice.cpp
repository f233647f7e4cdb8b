/*
 * Settles the backend by asking the cheapest sources first. apply() has inspectSystem() read the
 * environment and the device nodes, lets needsProbe() decide whether an OpenGL context must be
 * made, and hands the result to choose(). needsProbe() and choose() test the same three
 * conditions, so a change to one has to be matched in the other.
 */
#include "Platform/RendererChoice.h"

#include <QDir>
#include <QFileInfo>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace RendererChoice {

bool isSoftwareRasteriser(QStringView renderer)
{
    static constexpr QStringView softwareNames[]
        = {u"llvmpipe", u"softpipe", u"swrast", u"software rasterizer", u"microsoft basic render"};
    for (const QStringView name : softwareNames) {
        // A substring is enough, because a driver may put further details around the name.
        if (renderer.contains(name, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

namespace {
// Case and outer spaces do not count, so " OpenGL " forces openGL; unset, empty or unknown text
// gives nullopt and leaves the choice to the other inputs.
std::optional<Backend> forcedBackend(const QString &forced)
{
    const QString name = forced.trimmed().toLower();
    if (name == u"software")
        return Backend::software;
    if (name == u"opengl")
        return Backend::openGL;
    return std::nullopt;
}
} // namespace

bool needsProbe(const Inputs &inputs)
{
    return !forcedBackend(inputs.forced) && !inputs.qtVariableSet && inputs.gpuDevicePresent;
}

Backend choose(const Inputs &inputs)
{
    if (const auto forced = forcedBackend(inputs.forced))
        return *forced;
    if (inputs.qtVariableSet)
        return Backend::qtDefault;
    if (!inputs.gpuDevicePresent)
        return Backend::software;
    // A probe that failed, was not run or returned blank text ends up empty here, and so leads to
    // the software backend.
    const QString renderer = inputs.openGLRenderer.value_or(QString()).trimmed();
    if (renderer.isEmpty() || isSoftwareRasteriser(renderer))
        return Backend::software;
    return Backend::openGL;
}

Inputs inspectSystem()
{
    Inputs inputs;
    inputs.forced = qEnvironmentVariable(overrideVariable);
    inputs.qtVariableSet
        = !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND");
    const QDir dri(QStringLiteral("/dev/dri"));
    // QDir::System is needed because device nodes are neither regular files nor folders and would
    // otherwise be left out of the list.
    inputs.gpuDevicePresent = !dri.entryList({QStringLiteral("renderD*"), QStringLiteral("card*")},
                                             QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                                   .isEmpty()
        || QFileInfo::exists(QStringLiteral("/dev/nvidiactl"));
    return inputs;
}

std::optional<QString> probeOpenGLRenderer()
{
    QOpenGLContext context;
    if (!context.create())
        return std::nullopt;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return std::nullopt;
    const auto *renderer = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    // The string belongs to the OpenGL implementation, so it is copied while the context is still
    // current.
    QString name = renderer ? QString::fromLatin1(renderer) : QString();
    context.doneCurrent();
    return name;
}

Backend apply()
{
    Inputs inputs = inspectSystem();
    if (needsProbe(inputs))
        inputs.openGLRenderer = probeOpenGLRenderer();
    const Backend backend = choose(inputs);
    switch (backend) {
    case Backend::software:
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        break;
    case Backend::openGL:
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        break;
    case Backend::qtDefault:
        break;
    }
    return backend;
}

} // namespace RendererChoice
