#pragma once

#include "log/monotonicclock.h"
#include "osc/oscaddresspattern.h"
#include "osc/oscdecoder.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringDecoder>
#include <QTimer>

#include <optional>
#include <span>
#include <vector>

class AddressStatsModel;

// The wall-clock time, in milliseconds since the epoch, of a steady-clock reading. One offset is
// taken at the first call, so that the times of a run never jump with changes of the wall clock.
qint64 wallClockMilliseconds(qint64 steadyMicroseconds);
// The same in microseconds.
qint64 wallClockMicroseconds(qint64 steadyMicroseconds);

// One message (or one undecodable packet or bundle element) as the inspector keeps it: the packet's
// own bytes, shared by the rows of that packet, and where the message lies in them. The message is
// decoded again, and its texts made, only when a view asks: most rows of a flood are never on
// screen, and a row must cost the thread that takes it next to nothing.
struct InspectorRow
{
    qint64 serial = 0;
    qint64 wallMilliseconds = 0;
    // What the row takes in memory, its share of the packet included.
    qint64 bytes = 0;
    QString peer;
    QByteArray packet;
    // Empty when the row stands for a fault.
    OscElementSpan message;
    QString fault;
    std::optional<OscTimeTag> timeTag;
    bool sent = false;

    bool isMessage() const { return fault.isEmpty(); }
    // Empty for a fault's row.
    QByteArrayView addressBytes() const;
    QString address() const;
    // An empty message for a fault's row.
    OscMessage decodedMessage() const;
};

// Every packet received on the listening port and every packet sent, oldest first, one row per
// message. Rows are taken at any rate but the view changes at most every 50 ms, in one removal
// and one insertion, so that a flood costs the view a bounded amount of work.
class InspectorModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString filterPattern READ getFilterPattern WRITE setFilterPattern NOTIFY
                   filterPatternChanged)
    Q_PROPERTY(QString filterError READ getFilterError NOTIFY filterErrorChanged)
    Q_PROPERTY(int directionFilter READ getDirectionFilter WRITE setDirectionFilter NOTIFY
                   directionFilterChanged)
    Q_PROPERTY(bool paused READ isPaused WRITE setPaused NOTIFY pausedChanged)
    Q_PROPERTY(int totalCount READ getTotalCount NOTIFY totalCountChanged)

public:
    enum Role {
        TimeRole = Qt::UserRole + 1,
        DirectionRole,
        PeerRole,
        AddressRole,
        TypeTagsRole,
        ArgumentsRole,
        TimeTagRole,
        LineRole,
    };
    enum class Direction { Received, Sent };
    enum DirectionFilter { BothDirections = 0, ReceivedOnly = 1, SentOnly = 2 };

    static constexpr int maximumRows = 10000;
    // The rows kept hold at most about this much: large packets leave fewer rows. A packet counts
    // once, shared out among its rows.
    static constexpr qint64 maximumRowBytes = 32 * 1024 * 1024;
    static constexpr int publishIntervalMs = 50;
    // The arguments' column and the address statistics' latest value show at most this many
    // characters of a message's arguments, then "…".
    static constexpr qsizetype shownArgumentCharacters = 512;

    // The statistics, when given, are fed every message taken and cleared with the rows.
    explicit InspectorModel(AddressStatsModel *statistics = nullptr, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString getFilterPattern() const { return filterPattern; }
    QString getFilterError() const { return filterError; }
    int getDirectionFilter() const { return directionFilter; }
    bool isPaused() const { return paused; }
    int getTotalCount() const;

    void setFilterPattern(const QString &pattern);
    void setDirectionFilter(int filter);
    void setPaused(bool pause);

    Q_INVOKABLE void clear();
    Q_INVOKABLE QString copyText(const QList<int> &rows) const;
    // The message of the row shown at `row` in the text form that parseOscPacketText reads,
    // inside "[bundle <time tag>] " when it came in a bundle; empty for a fault's row.
    Q_INVOKABLE QString packetText(int row) const;

    // The rows of one packet, made on any thread; `datagram` is the packet that `decoded` was
    // read from, and the rows share its bytes.
    static std::vector<InspectorRow> rowsOfPacket(Direction direction, const QByteArray &datagram,
                                                  const OscDecodedPacket &decoded,
                                                  const QString &peer, qint64 steadyMicroseconds);
    // Takes the rows of one packet.
    void addPacket(Direction direction, const QByteArray &datagram, const OscDecodedPacket &decoded,
                   const QString &peer, qint64 steadyMicroseconds);
    // Takes rows made by rowsOfPacket, oldest first.
    void addRows(std::span<InspectorRow> rows);
    // Counts in the total the rows of `count` messages that were not kept because they came
    // faster than they could be taken.
    void countRowsNotKept(qint64 count);
    // Shows the rows taken since the last time, unless paused. The timer calls it; a caller that
    // needs the rows at once may too.
    void publishPendingRows();

signals:
    void filterPatternChanged();
    void filterErrorChanged();
    void directionFilterChanged();
    void pausedChanged();
    void totalCountChanged();

private:
    void take(InspectorRow &&row);
    void letGoOfOldestRow();
    qint64 oldestKeptSerial() const;
    bool accepts(const InspectorRow &row);
    void showMatchingRows();
    QString rowLine(const InspectorRow &row) const;

    AddressStatsModel *statistics = nullptr;
    QTimer publishTimer;
    // A ring of the rows kept: serial s lies at s % maximumRows while it is not older than
    // oldestKeptSerial(). A slot let go of holds an empty row.
    std::vector<InspectorRow> kept;
    qint64 nextSerial = 0;
    qint64 firstSerialSinceClear = 0;
    qint64 notKeptSinceClear = 0;
    // Rows before this serial were let go to keep the rows within maximumRowBytes.
    qint64 firstSerialWithinBytes = 0;
    qint64 keptBytes = 0;
    // Rows from this serial on have not been looked at for showing yet.
    qint64 unpublishedSerial = 0;
    qint64 announcedTotal = 0;
    // What the view shows; while paused it may hold rows that the ring has dropped already. It
    // holds at most maximumRows, its room taken once.
    std::vector<InspectorRow> shown;
    // The serials of the rows a publishing adds, its room kept from one to the next.
    std::vector<qint64> freshSerials;
    QString filterPattern;
    QString filterError;
    std::optional<OscAddressPattern> addressFilter;
    // The address of the row being filtered, as text, its room kept from one row to the next.
    QStringDecoder addressDecoder{QStringDecoder::Utf8,
                                  QStringDecoder::Flag::Stateless |
                                      QStringDecoder::Flag::ConvertInitialBom};
    QString filteredAddress;
    int directionFilter = BothDirections;
    bool paused = false;
};
