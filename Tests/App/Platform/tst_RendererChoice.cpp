/*
 * Gives RendererChoice hand-made Inputs and compares the backend it picks, so neither a window nor
 * an OpenGL context is needed. Each row follows the order of a real start: needsProbe() is asked
 * while the renderer is still unset, then the renderer is filled in as a probe would have done,
 * and choose() decides. One table varies only the renderer string, the other what can settle the
 * choice before it.
 */
#include "Platform/RendererChoice.h"

#include <QTest>

using RendererChoice::Backend;
using RendererChoice::Inputs;

// QTest keeps the values of a data table as meta-types, so the enum must be declared as one before
// it can be a column.
Q_DECLARE_METATYPE(Backend)

class tst_RendererChoice : public QObject
{
    Q_OBJECT

private slots:
    void rendererString_data();
    void rendererString();
    void overrides_data();
    void overrides();
};

// What the probe's GL_RENDERER leads to when nothing is forced and a GPU device exists.
void tst_RendererChoice::rendererString_data()
{
    QTest::addColumn<QString>("renderer"); // "<none>": no OpenGL context could be made
    QTest::addColumn<Backend>("expected");

    QTest::newRow("llvmpipe") << QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)") << Backend::software;
    QTest::newRow("softpipe") << QStringLiteral("softpipe") << Backend::software;
    // Names are matched whatever their case: "SWRAST" counts as a software renderer here, as does
    // the mixed-case "Software Rasterizer" below.
    QTest::newRow("swrast, upper case") << QStringLiteral("Mesa SWRAST") << Backend::software;
    QTest::newRow("classic software rasteriser") << QStringLiteral("Mesa X11 Software Rasterizer") << Backend::software;
    QTest::newRow("Windows basic render") << QStringLiteral("Microsoft Basic Render Driver") << Backend::software;
    QTest::newRow("no OpenGL") << QStringLiteral("<none>") << Backend::software;
    QTest::newRow("empty renderer") << QString() << Backend::software;
    QTest::newRow("blank renderer") << QStringLiteral("  ") << Backend::software;
    QTest::newRow("Intel") << QStringLiteral("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << Backend::openGL;
    // This string contains "LLVM 15.0.6" just as the llvmpipe one does, so a match on "LLVM" alone
    // would wrongly send a real GPU to software.
    QTest::newRow("AMD") << QStringLiteral("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)")
                         << Backend::openGL;
    QTest::newRow("NVIDIA") << QStringLiteral("NVIDIA GeForce RTX 3060/PCIe/SSE2") << Backend::openGL;
    QTest::newRow("virtual GPU") << QStringLiteral("virgl (Intel(R) Iris(R) Xe Graphics)") << Backend::openGL;
}

void tst_RendererChoice::rendererString()
{
    QFETCH(QString, renderer);
    QFETCH(Backend, expected);
    Inputs inputs;
    // Default Inputs force nothing and leave the choice to the renderer; if they did not, the rows
    // would not test the string at all.
    QVERIFY(RendererChoice::needsProbe(inputs));
    if (renderer != u"<none>")
        inputs.openGLRenderer = renderer;
    QCOMPARE(RendererChoice::choose(inputs), expected);
}

// The variables and the device check come before the renderer; a probe runs only when they leave
// the choice open.
void tst_RendererChoice::overrides_data()
{
    QTest::addColumn<QString>("forced");
    QTest::addColumn<bool>("qtVariableSet");
    QTest::addColumn<bool>("gpuDevicePresent");
    QTest::addColumn<QString>("renderer");
    QTest::addColumn<bool>("probes");
    QTest::addColumn<Backend>("expected");

    const QString hardware = QStringLiteral("Mesa Intel(R) Xe Graphics");
    const QString llvmpipe = QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)");
    QTest::newRow("forced software on hardware")
        << "software" << false << true << hardware << false << Backend::software;
    QTest::newRow("forced OpenGL on llvmpipe") << "opengl" << false << true << llvmpipe << false << Backend::openGL;
    // The value is trimmed and compared without case. It also wins over a missing device and an
    // empty renderer, each of which would give software by itself.
    QTest::newRow("forced, any case and spaces")
        << " OpenGL " << false << false << QString() << false << Backend::openGL;
    QTest::newRow("ours wins over Qt's") << "software" << true << true << hardware << false << Backend::software;
    QTest::newRow("Qt's variable") << QString() << true << true << llvmpipe << false << Backend::qtDefault;
    // This row and the next differ only in the renderer and get different backends, which shows
    // that "vulkan" is dropped and the probe decides.
    QTest::newRow("unknown value is ignored") << "vulkan" << false << true << llvmpipe << true << Backend::software;
    QTest::newRow("unknown value, hardware") << "vulkan" << false << true << hardware << true << Backend::openGL;
    QTest::newRow("no GPU device") << QString() << false << false << hardware << false << Backend::software;
}

void tst_RendererChoice::overrides()
{
    QFETCH(QString, forced);
    QFETCH(bool, qtVariableSet);
    QFETCH(bool, gpuDevicePresent);
    QFETCH(QString, renderer);
    QFETCH(bool, probes);
    QFETCH(Backend, expected);
    Inputs inputs {forced, qtVariableSet, gpuDevicePresent, std::nullopt};
    QCOMPARE(RendererChoice::needsProbe(inputs), probes);
    // Filled in even for rows that need no probe, to show that choose() then ignores it: "no GPU
    // device" has a hardware renderer here and still expects software.
    inputs.openGLRenderer = renderer;
    QCOMPARE(RendererChoice::choose(inputs), expected);
}

QTEST_GUILESS_MAIN(tst_RendererChoice)
#include "tst_RendererChoice.moc"
