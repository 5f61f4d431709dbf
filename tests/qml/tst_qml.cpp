#include "backend/trimbalbackend.h"
#include "desk/controlvalues.h"
#include "desk/deskmodel.h"
#include "net/trimbalport.h"
#include "osc/oscencoding.h"

#include <QByteArray>
#include <QDir>
#include <QHostAddress>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtQuickTest>
#include <memory>

// Plays the program that feeds the emulation: `/osc/channel ,iii` datagrams to a port on loopback.
class ChannelSender : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE bool send(int port, int universe, int channel, int value)
    {
        const QByteArray datagram = buildOscChannelMessage(universe, channel, value);
        return socket.writeDatagram(datagram, QHostAddress::LocalHost, port) == datagram.size();
    }

    // A datagram larger than the real backend's receive queue takes here, which it drops.
    Q_INVOKABLE bool sendTooLarge(int port)
    {
        const QByteArray datagram(largestQueuedDatagram + 4, 'x');
        return socket.writeDatagram(datagram, QHostAddress::LocalHost, port) == datagram.size();
    }

    static constexpr qsizetype largestQueuedDatagram = 4096;

private:
    QUdpSocket socket;
};

// The real desk model behind the stand-in: each assignment of the stand-in's `fixtures` reaches it
// as a load does from the real backend.
class FakeDeskLoads : public QObject
{
    Q_OBJECT

public:
    FakeDeskLoads(QObject *fakeBackend, DeskModel *model)
        : QObject(fakeBackend)
        , fakeBackend(fakeBackend)
        , model(model)
    {
        connect(fakeBackend, SIGNAL(fixturesChanged()), this, SLOT(load()));
    }

private slots:
    void load()
    {
        QVariant fixtures = fakeBackend->property("fixtures");
        if (fixtures.metaType() == QMetaType::fromType<QJSValue>()) {
            fixtures = fixtures.value<QJSValue>().toVariant();
        }
        model->forgetControlState();
        model->setFixtures(fixtures.toList());
    }

private:
    QObject *fakeBackend;
    DeskModel *model;
};

// Runs the desk's QML components against a recording stand-in for the backend, against the real
// backend when TRIMBAL_QML_BACKEND is "real" (with `oscSender` to feed it), or with no backend at
// all when it is "none", as the window must survive that too.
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
        const QByteArray kind = qgetenv("TRIMBAL_QML_BACKEND");
        QObject *backend = nullptr;
        if (kind == "real") {
            // The real backend writes its debug log file into the working folder.
            QDir::setCurrent(configHome->path());
            TrimbalPort::setDefaultReceiveQueueLimitsForTesting(
                {ReceiveQueueLimits{}.datagrams, ChannelSender::largestQueuedDatagram});
            backend = new TrimbalBackend(engine);
            engine->rootContext()->setContextProperty(QStringLiteral("oscSender"),
                                                      new ChannelSender(engine));
        } else if (kind != "none") {
            backend = createFakeBackend(engine);
        }
        engine->rootContext()->setContextProperty(QStringLiteral("backend"), backend);
    }

private:
    static QObject *createFakeBackend(QQmlEngine *engine)
    {
        QQmlComponent component(
            engine, QUrl::fromLocalFile(QStringLiteral(QUICK_TEST_SOURCE_DIR "/FakeBackend.qml")));
        QObject *backend = component.create();
        if (!backend) {
            qFatal("FakeBackend.qml: %s", qPrintable(component.errorString()));
        }
        backend->setParent(engine);
        auto *deskModel = new DeskModel(backend);
        backend->setProperty("deskModel", QVariant::fromValue<QObject *>(deskModel));
        backend->setProperty("controlValues",
                             QVariant::fromValue<QObject *>(new ControlValues(backend)));
        new FakeDeskLoads(backend, deskModel);
        return backend;
    }

    std::unique_ptr<QTemporaryDir> configHome;
};

QUICK_TEST_MAIN_WITH_SETUP(trimbal_qml, QmlTestSetup)

#include "tst_qml.moc"
