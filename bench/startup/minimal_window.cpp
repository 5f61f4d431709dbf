#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>

// Started the way trimbal starts, with its window loaded from the resources in the same way, so
// that what trimbal adds to the time to its first frame is what the comparison shows.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/minimal_window.qml")));
    return app.exec();
}
