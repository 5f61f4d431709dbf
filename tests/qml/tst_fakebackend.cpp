#include "backend/trimbalbackend.h"
#include "desk/deskdocument.h"
#include "desk/deskeditor.h"
#include "sessions/sessionplayer.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSet>
#include <QTest>
#include <memory>

// The QML tests run the window against FakeBackend.qml. A member the fake has and the real
// backend lacks, or names differently, would let those tests pass with a window that fails
// against the real one; a property the fake lacks would only show as a warning. Compared through
// the meta-objects: the real class's, and the one the engine builds from the fake's declarations.
class FakeBackendTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyPropertyExistsOnTheRealBackend_data();
    void everyPropertyExistsOnTheRealBackend();
    void everyRealPropertyExistsOnTheFake_data();
    void everyRealPropertyExistsOnTheFake();
    void everySignalAndMethodExistsOnTheRealBackend_data();
    void everySignalAndMethodExistsOnTheRealBackend();
    void theFakeEditorMatchesTheRealOne();

private:
    // What the fake has for the tests themselves: the record of calls, the way to reset it, and
    // the answers a test sets for what the real backend would work out.
    static inline const QSet<QByteArray> recordingMembers = {
        "calls",           "callsChanged",           "record",       "reset",
        "addressProblems", "addressProblemsChanged", "closesAtOnce", "closesAtOnceChanged"};

    static void addParts();
    // The fake's object and the real class of the part the test row names.
    QObject *fakePart() const;
    static const QMetaObject &realPart();
    QList<QMetaProperty> declaredProperties() const;
    QList<QMetaMethod> declaredSignalsAndMethods() const;

    QQmlEngine engine;
    std::unique_ptr<QObject> fake;
};

void FakeBackendTest::initTestCase()
{
    QQmlComponent component(
        &engine, QUrl::fromLocalFile(QStringLiteral(QUICK_TEST_SOURCE_DIR "/FakeBackend.qml")));
    fake.reset(component.create());
    QVERIFY2(fake, qPrintable(component.errorString()));
}

void FakeBackendTest::addParts()
{
    QTest::addColumn<QByteArray>("part");
    QTest::newRow("backend") << QByteArray();
    QTest::newRow("sessionPlayer") << QByteArray("sessionPlayer");
    QTest::newRow("deskDocument") << QByteArray("deskDocument");
}

QObject *FakeBackendTest::fakePart() const
{
    QFETCH(QByteArray, part);
    return part.isEmpty() ? fake.get() : fake->property(part).value<QObject *>();
}

const QMetaObject &FakeBackendTest::realPart()
{
    QFETCH(QByteArray, part);
    if (part == "sessionPlayer") {
        return SessionPlayer::staticMetaObject;
    }
    return part == "deskDocument" ? DeskDocument::staticMetaObject
                                  : TrimbalBackend::staticMetaObject;
}

// The fake's own declarations, above those of its QML base type.
QList<QMetaProperty> FakeBackendTest::declaredProperties() const
{
    const QMetaObject *meta = fakePart()->metaObject();
    QList<QMetaProperty> properties;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        if (!recordingMembers.contains(meta->property(i).name())) {
            properties.append(meta->property(i));
        }
    }
    return properties;
}

// Without the change signals that QML gives every property: the real backend may notify under
// another name (the three colour values share one), which is the properties' business.
QList<QMetaMethod> FakeBackendTest::declaredSignalsAndMethods() const
{
    QSet<int> notifySignals;
    for (const QMetaProperty &property : declaredProperties()) {
        notifySignals.insert(property.notifySignalIndex());
    }
    const QMetaObject *meta = fakePart()->metaObject();
    QList<QMetaMethod> methods;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        if (!notifySignals.contains(i) && !recordingMembers.contains(meta->method(i).name())) {
            methods.append(meta->method(i));
        }
    }
    return methods;
}

void FakeBackendTest::everyPropertyExistsOnTheRealBackend_data()
{
    addParts();
}

// Each one readable and observable on the real backend, as the window binds to it.
void FakeBackendTest::everyPropertyExistsOnTheRealBackend()
{
    const QMetaObject &real = realPart();
    const QList<QMetaProperty> properties = declaredProperties();
    QVERIFY(!properties.isEmpty());
    for (const QMetaProperty &property : properties) {
        const int index = real.indexOfProperty(property.name());
        QVERIFY2(index >= 0, property.name());
        QVERIFY2(real.property(index).hasNotifySignal() || real.property(index).isConstant(),
                 property.name());
    }
}

void FakeBackendTest::everyRealPropertyExistsOnTheFake_data()
{
    addParts();
}

void FakeBackendTest::everyRealPropertyExistsOnTheFake()
{
    const QMetaObject &real = realPart();
    QObject *part = fakePart();
    QVERIFY(part);
    for (int i = real.propertyOffset(); i < real.propertyCount(); ++i) {
        QVERIFY2(part->metaObject()->indexOfProperty(real.property(i).name()) >= 0,
                 real.property(i).name());
    }
}

void FakeBackendTest::everySignalAndMethodExistsOnTheRealBackend_data()
{
    addParts();
}

// A signal for a signal, an operation for an operation, with the same parameter names, so that
// a call the window makes on the fake reads the same on the real backend.
void FakeBackendTest::everySignalAndMethodExistsOnTheRealBackend()
{
    const QMetaObject &real = realPart();
    const auto isSignal = [](const QMetaMethod &method) {
        return method.methodType() == QMetaMethod::Signal;
    };
    const QList<QMetaMethod> methods = declaredSignalsAndMethods();
    QVERIFY(!methods.isEmpty());
    for (const QMetaMethod &method : methods) {
        bool found = false;
        for (int i = real.methodOffset(); i < real.methodCount() && !found; ++i) {
            const QMetaMethod candidate = real.method(i);
            found = candidate.access() == QMetaMethod::Public &&
                    isSignal(candidate) == isSignal(method) && candidate.name() == method.name() &&
                    candidate.parameterNames() == method.parameterNames();
        }
        QVERIFY2(found, method.methodSignature().constData());
    }
}

// The fake's deskEditor against DeskEditor: each of its members there under the same name and
// parameter names (the real one's list-model members included), each real property on the fake.
void FakeBackendTest::theFakeEditorMatchesTheRealOne()
{
    const QObject *fakeEditor = fake->property("deskEditor").value<QObject *>();
    QVERIFY(fakeEditor);
    const QMetaObject *meta = fakeEditor->metaObject();
    const QMetaObject &real = DeskEditor::staticMetaObject;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QByteArray name = meta->property(i).name();
        QVERIFY2(recordingMembers.contains(name) || real.indexOfProperty(name) >= 0, name);
    }
    for (int i = real.propertyOffset(); i < real.propertyCount(); ++i) {
        QVERIFY2(meta->indexOfProperty(real.property(i).name()) >= 0, real.property(i).name());
    }
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (recordingMembers.contains(method.name()) || method.name().endsWith("Changed")) {
            continue;
        }
        bool found = false;
        for (int j = 0; j < real.methodCount() && !found; ++j) {
            const QMetaMethod candidate = real.method(j);
            const bool bothSignals = candidate.methodType() == QMetaMethod::Signal &&
                                     method.methodType() == QMetaMethod::Signal;
            const bool neitherSignal = candidate.methodType() != QMetaMethod::Signal &&
                                       method.methodType() != QMetaMethod::Signal;
            found = candidate.access() == QMetaMethod::Public && (bothSignals || neitherSignal) &&
                    candidate.name() == method.name() &&
                    candidate.parameterNames() == method.parameterNames();
        }
        QVERIFY2(found, method.methodSignature().constData());
    }
}

QTEST_MAIN(FakeBackendTest)
#include "tst_fakebackend.moc"
