#include "windowrendering.h"

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

// The window's renderer is chosen before it is built: the software one unless Qt's own variables
// name another, which then keeps its choice.
class WindowRenderingTest : public QObject
{
    Q_OBJECT

private slots:
    void softwareRendererUnlessQtIsAsked_data();
    void softwareRendererUnlessQtIsAsked();
};

void WindowRenderingTest::softwareRendererUnlessQtIsAsked_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("renderer");
    QTest::addColumn<bool>("openGl");

    QTest::newRow("nothing asked")
        << QByteArray() << QByteArray() << QStringLiteral("software") << false;
    QTest::newRow("OpenGL asked") << QByteArray("QSG_RHI_BACKEND") << QByteArray("opengl")
                                  << QString() << true;
    QTest::newRow("default renderer asked")
        << QByteArray("QT_QUICK_BACKEND") << QByteArray("rhi") << QString() << true;
    QTest::newRow("software asked")
        << QByteArray("QT_QUICK_BACKEND") << QByteArray("software") << QString() << false;
}

void WindowRenderingTest::softwareRendererUnlessQtIsAsked()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    QFETCH(QString, renderer);
    QFETCH(bool, openGl);

    qunsetenv("QSG_RHI_BACKEND");
    qunsetenv("QT_QUICK_BACKEND");
    if (!variable.isEmpty()) {
        qputenv(variable.constData(), value);
    }
    // What Qt would use when nobody asks: its default renderer, with OpenGL on this platform.
    QQuickWindow::setSceneGraphBackend(QString());
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);

    useWindowSceneGraph();

    QCOMPARE(QQuickWindow::sceneGraphBackend(), renderer);
    // The driver is loaded ahead only for a window that will draw with it.
    QCOMPARE(windowDrawsWithOpenGl(), openGl);
}

QTEST_MAIN(WindowRenderingTest)
#include "tst_windowrendering.moc"
