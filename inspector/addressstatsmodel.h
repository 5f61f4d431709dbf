#pragma once

#include "inspectormodel.h"

#include <QAbstractListModel>
#include <QString>
#include <QTimer>

#include <array>
#include <unordered_map>
#include <vector>

// One row per OSC address the inspector has seen, sorted by address: how many messages, how many
// in the last second, and the arguments of the latest. Past a fixed number of addresses, the
// messages to further ones are counted in one row of their own, "(other addresses)". Messages are
// counted as they come; the view is refreshed at most every 250 ms, and keeps refreshing while a
// rate is still falling.
class AddressStatsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        AddressRole = Qt::UserRole + 1,
        CountRole,
        RateRole,
        LastValueRole,
    };

    static constexpr int refreshIntervalMs = 250;
    static constexpr int maximumAddresses = 1000;

    explicit AddressStatsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    void addMessage(const InspectorRowPointer &row);
    void clear();
    // Brings the rows up to date. The timer calls it; a caller that needs the figures at once
    // may too.
    void refresh();

private:
    // The rate is the sum of the counts of the last ten tenths of a second.
    static constexpr int rateSlots = 10;
    static constexpr qint64 slotMilliseconds = 100;

    struct Entry
    {
        QString address;
        qint64 count = 0;
        std::array<int, rateSlots> slotCounts{};
        qint64 latestSlot = 0;
        InspectorRowPointer latest;
        bool latestShown = false;
        double rate = 0;
        QString lastValue;
    };

    Entry &entryFor(const QString &address, qint64 slot);
    static void countInSlot(Entry &entry, qint64 slot);
    static double rateAt(const Entry &entry, qint64 slot);
    void listNewEntries();
    bool updateFigures(qint64 nowSlot);

    QTimer refreshTimer;
    std::unordered_map<QString, Entry> entries;
    Entry others;
    bool othersListed = false;
    std::vector<Entry *> sorted;
    std::vector<Entry *> unlisted;
    bool counted = false;
};
