#pragma once

// Room in the global thread pool for Qt's own painting work.
namespace PaintingThreads {

// The vault manager derives keys on the global thread pool, one long task per vault. Qt's raster
// painter (the software scene graph, image conversions) splits large fills into tasks on the same
// pool and waits for them, so with every thread deriving, painting would stall until the
// derivations end. Raising the pool's limit keeps threads to spare. Call once at start-up.
void reserve();

} // namespace PaintingThreads
