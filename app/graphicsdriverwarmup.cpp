#include "graphicsdriverwarmup.h"

#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace {

bool sceneGraphDrawsWithOpenGl()
{
    return QQuickWindow::graphicsApi() == QSGRendererInterface::OpenGL;
}

void loadOpenGlDriver()
{
    QOpenGLContext context;
    context.create();
}

} // namespace

GraphicsDriverWarmUp::GraphicsDriverWarmUp()
{
    if (sceneGraphDrawsWithOpenGl()) {
        loader = std::thread(loadOpenGlDriver);
    }
}

GraphicsDriverWarmUp::~GraphicsDriverWarmUp()
{
    if (loader.joinable()) {
        loader.join();
    }
}
