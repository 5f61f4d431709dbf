#pragma once

#include "inspectormodel.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QTimer>

#include <array>
#include <unordered_map>
#include <vector>

// One row per OSC address the inspector has seen, sorted by address: how many messages, how many
// in the last second, and the arguments of the latest. Past a fixed number of addresses, the
// messages to further ones are counted in one row of their own, "(other addresses)". Messages are
// counted as they come, by the bytes of their address; the texts are made, and the view refreshed,
// at most every 250 ms, and it keeps refreshing while a rate is still falling.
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

    void addMessage(const InspectorRow &row);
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
        // Made when the entry is first listed.
        QString address;
        QByteArray addressBytes;
        qint64 count = 0;
        std::array<int, rateSlots> slotCounts{};
        qint64 latestSlot = 0;
        // The latest message: the packet it came in and where it lies there.
        QByteArray latestPacket;
        OscElementSpan latestMessage;
        bool latestShown = false;
        double rate = 0;
        QString lastValue;
    };

    Entry &entryFor(QByteArrayView address, qint64 slot);
    static void countInSlot(Entry &entry, qint64 slot);
    static double rateAt(const Entry &entry, qint64 slot);
    void listNewEntries();
    bool updateFigures(qint64 nowSlot);

    QTimer refreshTimer;
    std::unordered_map<QByteArray, Entry> entries;
    Entry others;
    bool othersListed = false;
    std::vector<Entry *> sorted;
    std::vector<Entry *> unlisted;
    bool counted = false;
};
