#include <QByteArray>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QtQuickTest>
#include <memory>

// Runs the desk's QML components against a recording stand-in for the backend, or with no
// backend at all when TRIMBAL_QML_BACKEND is "none", as the window must survive both.
class QmlTestSetup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        // The window keeps its layout settings in the per-user configuration folder; a fresh
        // folder per run keeps runs apart and leaves the user's own settings alone.
        configHome = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", configHome->path().toLocal8Bit());
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QObject *backend = nullptr;
        if (qgetenv("TRIMBAL_QML_BACKEND") != "none")
            backend = createFakeBackend(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("backend"), backend);
    }

private:
    static QObject *createFakeBackend(QQmlEngine *engine)
    {
        QQmlComponent component(
            engine, QUrl::fromLocalFile(QStringLiteral(QUICK_TEST_SOURCE_DIR "/FakeBackend.qml")));
        QObject *backend = component.create();
        if (!backend)
            qFatal("FakeBackend.qml: %s", qPrintable(component.errorString()));
        backend->setParent(engine);
        return backend;
    }

    std::unique_ptr<QTemporaryDir> configHome;
};

QUICK_TEST_MAIN_WITH_SETUP(trimbal_qml, QmlTestSetup)

#include "tst_qml.moc"
