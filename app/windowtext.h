#pragma once

#include <QFont>
#include <QGuiApplication>
#include <QQuickWindow>

// How the window draws its text; the start-up benchmark draws trimbal's window the same way.
// Called once the application exists, before the window is built.
inline void useWindowTextRendering()
{
    // The window's text is small and never scaled or turned: glyphs from the font engine are as
    // sharp as distance fields at these sizes, and a software OpenGL draws them much faster,
    // which shortens the first frame.
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    // Glyphs fitted to whole pixels are sharper at these sizes, and each is drawn once rather
    // than once for each of its sub-pixel positions: Qt's glyph cache copies its whole image for
    // every glyph it adds, so the first frame's text then costs less than half as much.
    QFont font = QGuiApplication::font();
    font.setHintingPreference(QFont::PreferFullHinting);
    QGuiApplication::setFont(font);
}
