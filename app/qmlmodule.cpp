#include <QtQml/qqml.h>
#include <QtQml/qqmlmoduleregistration.h>

// The module carries no types of its own: the backend reaches QML as a context property. Its
// registration only makes "import Trimbal 1.0" resolvable against the compiled-in qmldir.
Q_DECL_EXPORT void qml_register_types_Trimbal()
{
    qmlRegisterModule("Trimbal", 1, 0);
}

static const QQmlModuleRegistration trimbalModuleRegistration("Trimbal",
                                                              qml_register_types_Trimbal);
