#pragma once

#include <QFont>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

// How the window is drawn; the start-up benchmarks draw their windows the same way. Called once
// the application exists, before the window is built.

// Under a flood of datagrams a few texts, bars and cells of the window change at every update.
// The software scene graph repaints only the parts that changed; OpenGL draws the whole window
// again for each frame, which without a graphics card (a software rasteriser, as under Xvfb or a
// remote desktop) took half of the process's CPU time. A scene graph asked for through Qt's own
// variables is still used.
inline void useWindowSceneGraph()
{
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") &&
        qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}

// Whether the window will draw with OpenGL, once the choice above is made. Qt reports the graphics
// interface of its default renderer even when another renderer has been chosen, and reads the
// variable that names a renderer only when the first window is built.
inline bool windowDrawsWithOpenGl()
{
    const QString chosen = QQuickWindow::sceneGraphBackend();
    const QString renderer = chosen.isEmpty() ? qEnvironmentVariable("QT_QUICK_BACKEND") : chosen;
    return (renderer.isEmpty() || renderer == u"rhi") &&
           QQuickWindow::graphicsApi() == QSGRendererInterface::OpenGL;
}

inline void useWindowTextRendering()
{
    // The window's text is small and never scaled or turned: glyphs from the font engine are as
    // sharp as distance fields at these sizes, and a software renderer draws them much faster,
    // which shortens the first frame.
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    // Glyphs fitted to whole pixels are sharper at these sizes, and each is drawn once rather
    // than once for each of its sub-pixel positions: Qt's glyph cache copies its whole image for
    // every glyph it adds, so the first frame's text then costs less than half as much.
    QFont font = QGuiApplication::font();
    font.setHintingPreference(QFont::PreferFullHinting);
    QGuiApplication::setFont(font);
}
