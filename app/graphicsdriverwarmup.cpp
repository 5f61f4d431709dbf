/*
 * Creates an OpenGL context on a second thread and drops it; the destructor joins that thread,
 * since destroying a joinable std::thread terminates the program.
 */
#include "graphicsdriverwarmup.h"

#include "windowrendering.h"

#include <QOpenGLContext>

namespace {

void loadOpenGlDriver()
{
    QOpenGLContext context;
    context.create();
}

} // namespace

GraphicsDriverWarmUp::GraphicsDriverWarmUp()
{
    if (windowDrawsWithOpenGl()) {
        loader = std::thread(loadOpenGlDriver);
    }
}

GraphicsDriverWarmUp::~GraphicsDriverWarmUp()
{
    if (loader.joinable()) {
        loader.join();
    }
}
