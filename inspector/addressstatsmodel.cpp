/*
 * Counts messages per address as they arrive and leaves sorting, decoding and view updates to a
 * timer. addMessage finds or makes the entry, raises its counts and keeps the latest packet;
 * refresh then lists new entries and brings the figures up to date. An entry lives in a hash map,
 * or in others once the map is full, while sorted and unlisted hold plain pointers to it. These
 * stay good because unordered_map does not move its elements on a rehash, and entries leave the
 * map only in clear, which empties both lists too.
 */
#include "addressstatsmodel.h"

#include "log/logformat.h"

#include <algorithm>
#include <limits>
#include <utility>

AddressStatsModel::AddressStatsModel(QObject *parent)
    : QAbstractListModel(parent)
{
    refreshTimer.setInterval(refreshIntervalMs);
    connect(&refreshTimer, &QTimer::timeout, this, &AddressStatsModel::refresh);
}

int AddressStatsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(sorted.size());
}

QVariant AddressStatsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Entry &entry = *sorted[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case AddressRole:
        return entry.address;
    case CountRole:
        return int(std::min<qint64>(entry.count, std::numeric_limits<int>::max()));
    case RateRole:
        return entry.rate;
    case LastValueRole:
        return entry.lastValue;
    default:
        return {};
    }
}

QHash<int, QByteArray> AddressStatsModel::roleNames() const
{
    return {
        {AddressRole, "address"},
        {CountRole, "count"},
        {RateRole, "rate"},
        {LastValueRole, "lastValue"},
    };
}

void AddressStatsModel::addMessage(const InspectorRow &row)
{
    // Wall time is cut into tenths of a second: 12345 ms falls in slot 123.
    const qint64 slot = row.wallMilliseconds / slotMilliseconds;
    Entry &entry = entryFor(row.addressBytes(), slot);
    ++entry.count;
    countInSlot(entry, slot);
    entry.latestPacket = row.packet;
    entry.latestMessage = row.message;
    // Many messages between two refreshes thus cost a single decoding, that of the last one.
    entry.latestShown = false;
    counted = true;
    if (!refreshTimer.isActive()) {
        refreshTimer.start();
    }
}

AddressStatsModel::Entry &AddressStatsModel::entryFor(QByteArrayView address, qint64 slot)
{
    // The key borrows the address bytes for the lookup; only a new entry makes its own copy, as it
    // may outlive the row's packet.
    const auto known = entries.find(QByteArray::fromRawData(address.data(), address.size()));
    if (known != entries.end()) {
        return known->second;
    }
    if (entries.size() < size_t(maximumAddresses)) {
        const auto added = entries.try_emplace(address.toByteArray()).first;
        Entry &entry = added->second;
        entry.addressBytes = added->first;
        entry.latestSlot = slot;
        unlisted.push_back(&entry);
        return entry;
    }
    // The shared entry is emptied and queued for listing only at the first overflow since clear.
    if (!std::exchange(othersListed, true)) {
        others = Entry{};
        others.address = QStringLiteral("(other addresses)");
        others.latestSlot = slot;
        unlisted.push_back(&others);
    }
    return others;
}

void AddressStatsModel::countInSlot(Entry &entry, qint64 slot)
{
    // Rows are taken in order, but a sent row's time is read later than the batch a received
    // one came in, so a slot may be slightly in the past: it counts in the latest one then.
    if (slot > entry.latestSlot) {
        // The slots passed over must lose their counts from ten slots ago: going from 123 to 126
        // zeroes places 4, 5 and 6. After a gap longer than the ring, one round clears it all.
        const qint64 skipped = std::min<qint64>(slot - entry.latestSlot, rateSlots);
        for (qint64 step = 1; step <= skipped; ++step) {
            entry.slotCounts[size_t((entry.latestSlot + step) % rateSlots)] = 0;
        }
        entry.latestSlot = slot;
    }
    ++entry.slotCounts[size_t(entry.latestSlot % rateSlots)];
}

double AddressStatsModel::rateAt(const Entry &entry, qint64 slot)
{
    double sum = 0;
    // With the latest message in slot 123 and slot 128 now, the window starts at 119 and five
    // places are added; from slot 133 on it starts past 123 and the rate is 0.
    const qint64 oldestCounted = std::max(entry.latestSlot, slot) - rateSlots + 1;
    for (qint64 past = oldestCounted; past <= entry.latestSlot; ++past) {
        sum += entry.slotCounts[size_t(past % rateSlots)];
    }
    return sum;
}

void AddressStatsModel::clear()
{
    beginResetModel();
    sorted.clear();
    unlisted.clear();
    entries.clear();
    othersListed = false;
    counted = false;
    endResetModel();
    refreshTimer.stop();
}

void AddressStatsModel::refresh()
{
    // New rows come first, so that they get their figures in the same pass.
    listNewEntries();
    const qint64 nowSlot = wallClockMilliseconds(steadyClockMicroseconds()) / slotMilliseconds;
    const bool changed = updateFigures(nowSlot);
    if (changed && !sorted.empty()) {
        emit dataChanged(index(0), index(int(sorted.size()) - 1),
                         {CountRole, RateRole, LastValueRole});
    }
    // Rates fall with time alone, so the timer must run on after the last message until each rate
    // has been shown as 0.
    const bool ratesAtRest = std::all_of(sorted.cbegin(), sorted.cend(),
                                         [](const Entry *entry) { return entry->rate == 0; });
    if (!counted && ratesAtRest) {
        refreshTimer.stop();
    }
    counted = false;
}

void AddressStatsModel::listNewEntries()
{
    const auto byAddress = [](const Entry *left, const Entry *right) {
        return left->address < right->address;
    };
    for (Entry *entry : std::exchange(unlisted, {})) {
        if (entry->address.isEmpty()) {
            entry->address = QString::fromUtf8(entry->addressBytes);
        }
        // Inserting each entry at its sorted place keeps the rows already listed in order, without
        // a model reset.
        const auto place = std::lower_bound(sorted.begin(), sorted.end(), entry, byAddress);
        const int row = int(place - sorted.begin());
        beginInsertRows({}, row, row);
        sorted.insert(place, entry);
        endInsertRows();
    }
}

bool AddressStatsModel::updateFigures(qint64 nowSlot)
{
    bool changed = false;
    for (Entry *entry : sorted) {
        const double rate = rateAt(*entry, nowSlot);
        if (rate != entry->rate) {
            entry->rate = rate;
            changed = true;
        }
        if (!entry->latestShown) {
            const OscMessage latest =
                decodeOscMessage(entry->latestPacket, entry->latestMessage).value_or(OscMessage{});
            entry->lastValue = shortenedForLog(oscTagsAndArgumentsText(latest),
                                               InspectorModel::shownArgumentCharacters);
            entry->latestShown = true;
            changed = true;
        }
    }
    return changed;
}
