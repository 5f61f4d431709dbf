#pragma once

// Edits of a small desk as the editor makes them: the desk after an edit is the one before with
// one record replaced, inserted, removed or moved, so that the records the edit left alone still
// share their data with those before it. For the indexes that re-read only what an edit changed,
// whose result must be the one a fresh read of the edited desk gives.

#include <QString>
#include <QTest>
#include <QVariantList>
#include <QVariantMap>

namespace deskedits {

inline QVariantMap fixture(const QString &id, int universe, int startChannel,
                           const QStringList &addresses)
{
    QVariantMap channels;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        if (!addresses[i].isEmpty()) {
            channels.insert(QString::number(startChannel + i),
                            QVariantMap{{QStringLiteral("oscAddress"), addresses[i]}});
        }
    }
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), id},
            {QStringLiteral("universe"), universe},
            {QStringLiteral("startChannel"), startChannel},
            {QStringLiteral("channelCount"), addresses.size()},
            {QStringLiteral("capabilities"), QVariantMap{{QStringLiteral("channels"), channels}}}};
}

// Addressed controls, one address on two fixtures, channels without an address in two universes,
// and a repeated id.
inline QVariantList desk()
{
    return {fixture("deck", 0, 1, {"/deck/volume", "/deck/play", ""}),
            fixture("mixer", 0, 10, {"/shared", "", ""}), fixture("fx", 1, 1, {"", "/fx/xy"}),
            fixture("deck", 0, 20, {"/shared", "/deck2/play"}),
            fixture("lights", 2, 5, {"", "", "", ""})};
}

inline QVariantList withField(QVariantList list, int index, const QString &key,
                              const QVariant &value)
{
    QVariantMap record = list[index].toMap();
    record.insert(key, value);
    list[index] = record;
    return list;
}

inline QVariantList moved(QVariantList list, int from, int to)
{
    list.move(from, to);
    return list;
}

inline QVariantList inserted(QVariantList list, int index, const QVariantMap &record)
{
    list.insert(index, record);
    return list;
}

inline QVariantList removed(QVariantList list, int index)
{
    list.removeAt(index);
    return list;
}

// Columns "before" and "after".
inline void addRows()
{
    QTest::addColumn<QVariantList>("before");
    QTest::addColumn<QVariantList>("after");

    const QVariantList base = desk();
    const QVariantMap added = fixture("new", 0, 40, {"/new/a", "", "/shared"});
    QTest::newRow("rename") << base << withField(base, 1, "name", "Mixer 2");
    QTest::newRow("an address changed")
        << base
        << withField(base, 0, "capabilities",
                     QVariantMap{{"channels",
                                  QVariantMap{{"1", QVariantMap{{"oscAddress", "/deck/gain"}}}}}});
    QTest::newRow("one of an address's two fixtures moved off it")
        << base << withField(base, 3, "startChannel", 30);
    QTest::newRow("channels moved to another universe")
        << base << withField(base, 4, "universe", 3);
    QTest::newRow("inserted first") << base << inserted(base, 0, added);
    QTest::newRow("inserted in the middle") << base << inserted(base, 2, added);
    QTest::newRow("appended") << base << inserted(base, 5, added);
    QTest::newRow("first removed") << base << removed(base, 0);
    QTest::newRow("middle removed") << base << removed(base, 2);
    QTest::newRow("last removed") << base << removed(base, 4);
    QTest::newRow("first moved to the end") << base << moved(base, 0, 4);
    QTest::newRow("last moved to the start") << base << moved(base, 4, 0);
    QTest::newRow("two swapped") << base << moved(base, 1, 2);
    QTest::newRow("another desk of equal records") << base << desk();
    QTest::newRow("emptied") << base << QVariantList{};
    QTest::newRow("from empty") << QVariantList{} << base;
}

} // namespace deskedits
