#include "windowrendering.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>

// Started the way trimbal starts, with its window loaded from the resources in the same way, so
// that what trimbal adds to the time to its first frame is what the comparison shows. It is drawn
// by the same scene graph; its text is Qt's default.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    useWindowSceneGraph();
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/minimal_window.qml")));
    return app.exec();
}
