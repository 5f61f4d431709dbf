#pragma once

#include <thread>

// Loading the OpenGL driver is one of the largest parts of the program's start: a software
// rasteriser brings a whole compiler with it. The window loads it on the GUI thread as it is
// created; a context made first on a thread of its own lets the driver load while the window's
// QML is read and built. Nothing is done when the scene graph will not draw with OpenGL.
class GraphicsDriverWarmUp
{
public:
    GraphicsDriverWarmUp();
    ~GraphicsDriverWarmUp();

    GraphicsDriverWarmUp(const GraphicsDriverWarmUp &) = delete;
    GraphicsDriverWarmUp &operator=(const GraphicsDriverWarmUp &) = delete;

private:
    std::thread loader;
};
