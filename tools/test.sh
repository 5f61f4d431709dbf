#!/usr/bin/env bash
# Installs what is missing, checks that the C++ sources are formatted as .clang-format says and
# that qmllint finds nothing in the window's QML, then builds and runs every test twice: a normal
# build (with the benchmarks, so that they keep compiling), and a build with AddressSanitizer and
# UndefinedBehaviorSanitizer that also runs the fuzz targets briefly. Both are CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/deps.sh

echo "== formatting =="
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

# The window's files, against Qt's own modules only, failing on any warning. A warning is silenced
# only where qmllint cannot know better, with the reason beside it, but for two that recur, whose
# reasons are these: "unqualified" for `backend`, which the program and the tests set on the
# engine's root context, out of qmllint's sight; and "type" for Qt.callLater, which Qt 6.4
# describes to qmllint as a property, not a function.
echo "== qmllint =="
qt_qml_imports="$(/usr/lib/qt6/bin/qtpaths6 --query QT_INSTALL_QML)"
git ls-files -z 'qml/*.qml' 'qml/*.js' | xargs -0 /usr/lib/qt6/bin/qmllint --bare -I "$qt_qml_imports"

for preset in normal sanitizers; do
    echo "== $preset build =="
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
