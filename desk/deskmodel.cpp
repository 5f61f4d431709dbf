#include "deskmodel.h"

#include "controlvalues.h"
#include "fixtures/fixturechecks.h"

#include <algorithm>

namespace {

// The strip's measures, as FixtureStrip.qml lays it out.
constexpr qreal stripPadding = 8;
constexpr qreal stripSpacing = 8;
constexpr qreal minimumStripContentWidth = 170;
constexpr qreal faderWidth = 40;
constexpr qreal labelWidth = 96;
constexpr qreal minimumXyPadWidth = 140;
constexpr qreal cellSpacing = 4;
constexpr qreal buttonWidth = 56;
constexpr qreal buttonHeight = 64;
constexpr int buttonsPerRow = 4;
// Between the strips of a row, as between rows.
constexpr qreal stripGap = 8;
// The channels that the host's channel messages reach.
constexpr int lastChannel = 512;

const QString idKey = QStringLiteral("id");
const QString stateKeySeparator = QStringLiteral("/");

// Where the control at `position` of the strip keyed `stripKey` keeps its state.
QString stateKeyOf(const QString &stripKey, qsizetype position)
{
    return stripKey + stateKeySeparator + QString::number(position);
}

QString text(const QVariant &value)
{
    return value.isNull() ? QString() : value.toString();
}

int buttonColumns(int buttons)
{
    if (buttons <= buttonsPerRow) {
        return std::max(1, buttons);
    }
    const int rows = (buttons + buttonsPerRow - 1) / buttonsPerRow;
    return (buttons + rows - 1) / rows;
}

int buttonRows(int buttons)
{
    const int columns = buttonColumns(buttons);
    return (buttons + columns - 1) / columns;
}

// One control fewer under `key`: the key goes with its last control.
template <typename Key> void forgetOne(QHash<Key, int> &counts, const Key &key)
{
    const auto found = counts.find(key);
    if (found != counts.end() && --*found == 0) {
        counts.erase(found);
    }
}

// The strips' channel entries are keyed by the plain decimal channel number.
QVariantMap channelEntry(const QVariantMap &channels, int channel)
{
    const QVariant entry = channels.value(QString::number(channel));
    return entry.typeId() == QMetaType::QVariantMap ? entry.toMap() : QVariantMap();
}

} // namespace

DeskModel::DeskModel(QObject *parent)
    : QAbstractListModel(parent)
    , followedSnapshot(std::make_shared<const FollowedControls>())
{}

int DeskModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rowStarts.size());
}

QVariant DeskModel::data(const QModelIndex &index, int role) const
{
    if (role != StripsRole || !index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const int first = rowStarts[index.row()];
    const int end =
        index.row() + 1 < rowCount() ? rowStarts[index.row() + 1] : static_cast<int>(strips.size());
    QVariantList row;
    qreal x = 0;
    for (int i = first; i < end; ++i) {
        const qreal width = std::min(stripWidth(strips[i]), layoutWidth);
        row.append(QVariantMap{{QStringLiteral("fixture"), strips[i].fixture},
                               {QStringLiteral("key"), strips[i].key},
                               {QStringLiteral("index"), i},
                               {QStringLiteral("x"), x},
                               {QStringLiteral("width"), width}});
        x += width + stripGap;
    }
    return row;
}

QHash<int, QByteArray> DeskModel::roleNames() const
{
    return {{StripsRole, "strips"}};
}

void DeskModel::setLayoutWidth(qreal width)
{
    if (qFuzzyCompare(width, layoutWidth)) {
        return;
    }
    layoutWidth = width;
    relayout();
    emit layoutChanged();
}

void DeskModel::setStripHeight(qreal height)
{
    if (qFuzzyCompare(height, stripHeight)) {
        return;
    }
    stripHeight = height;
    relayout();
    emit layoutChanged();
}

void DeskModel::setStripHeaderHeight(qreal height)
{
    if (qFuzzyCompare(height, stripHeaderHeight)) {
        return;
    }
    stripHeaderHeight = height;
    relayout();
    emit layoutChanged();
}

// An edit hands over the whole desk, in which every fixture it left alone still shares its record
// with the strip made for it: such a strip is kept as it was indexed, and only the strips of
// records that are new, changed or gone are indexed again, so that an edit of a large desk does
// not index every control anew.
void DeskModel::setFixtures(const QVariantList &fixtures)
{
    beginResetModel();
    std::vector<Strip> previous = std::move(strips);
    QHash<QString, size_t> previousByKey;
    previousByKey.reserve(static_cast<qsizetype>(previous.size()));
    for (size_t i = 0; i < previous.size(); ++i) {
        previousByKey.insert(previous[i].key, i);
    }
    std::vector<bool> kept(previous.size(), false);
    strips.clear();
    strips.reserve(fixtures.size());
    std::vector<size_t> toIndex;
    QHash<QString, int> idOccurrences;
    for (const QVariant &entry : fixtures) {
        Strip strip;
        strip.fixture = entry.toMap();
        // Repeated ids still name one strip each.
        const QString id = text(strip.fixture.value(idKey));
        const int occurrence = idOccurrences[id]++;
        strip.key = occurrence == 0 ? id : id + QStringLiteral("#") + QString::number(occurrence);
        const auto found = previousByKey.constFind(strip.key);
        if (found != previousByKey.cend() && previous[*found].fixture.isSharedWith(strip.fixture)) {
            kept[*found] = true;
            strip = std::move(previous[*found]);
        } else {
            toIndex.push_back(strips.size());
        }
        strips.push_back(std::move(strip));
    }
    // The controls that go leave the index before those that come enter it: a changed strip's
    // controls come back under the same state keys.
    if (toIndex.size() == strips.size()) {
        targetsByHostKey.clear();
        followed = FollowedControls();
    } else {
        for (size_t i = 0; i < previous.size(); ++i) {
            if (!kept[i]) {
                unindexControls(previous[i]);
            }
        }
    }
    for (const size_t i : toIndex) {
        indexControls(strips[i]);
    }
    followedSnapshot = std::make_shared<const FollowedControls>(followed);
    rowStarts = packRows();
    forgetStateOfRemovedControls();
    endResetModel();
    emit stripCountChanged();
}

void DeskModel::forgetStateOfRemovedControls()
{
    if (states.isEmpty()) {
        return;
    }
    QHash<QString, int> channelCounts;
    for (const Strip &strip : strips) {
        channelCounts.insert(strip.key, strip.faders + strip.labels + strip.xyPads + strip.buttons);
    }
    for (auto state = states.begin(); state != states.end();) {
        const qsizetype separator = state.key().lastIndexOf(stateKeySeparator);
        const auto strip = channelCounts.constFind(state.key().left(separator));
        const int position = state.key().mid(separator + 1).toInt();
        if (strip == channelCounts.cend() || position >= *strip) {
            state = states.erase(state);
        } else {
            ++state;
        }
    }
}

void DeskModel::forgetControlState()
{
    states.clear();
}

// Fills in the strip's control counts and indexes its controls by the key of their host values,
// with the same reading of the record as the strip's own.
void DeskModel::indexControls(Strip &strip)
{
    const QVariantMap &fixture = strip.fixture;
    const int universe = fixture.value(QStringLiteral("universe")).toInt();
    const int first = fixture.value(QStringLiteral("startChannel"), 1).toInt();
    const int count = fixture.value(QStringLiteral("channelCount")).toInt();
    const QVariantMap channels = fixture.value(QStringLiteral("capabilities"))
                                     .toMap()
                                     .value(QStringLiteral("channels"))
                                     .toMap();
    for (int position = 0; position < count; ++position) {
        const int channel = first + position;
        const QVariantMap entry = channelEntry(channels, channel);
        const QString controlType = text(entry.value(QStringLiteral("controlType")));
        HostTarget target;
        target.stateKey = stateKeyOf(strip.key, position);
        target.oscAddress = text(entry.value(QStringLiteral("oscAddress")));
        if (controlType == QStringLiteral("button")) {
            ++strip.buttons;
            target.kind = QStringLiteral("button");
            const QString mode = text(entry.value(QStringLiteral("mode")));
            target.mode = mode.isEmpty() ? QStringLiteral("toggle") : mode;
        } else if (controlType == QStringLiteral("xy")) {
            ++strip.xyPads;
            target.kind = QStringLiteral("xy");
        } else if (showingControlTypes().contains(controlType)) {
            ++(controlType == QStringLiteral("label") ? strip.labels : strip.faders);
            target.kind = controlType;
            target.showsOnly = true;
        } else {
            ++strip.faders;
            target.kind = QStringLiteral("fader");
        }
        const QString hostKey =
            !target.oscAddress.isEmpty()
                ? target.oscAddress
                : QStringLiteral("/osc/channel/%1/%2").arg(universe).arg(channel);
        targetsByHostKey[hostKey].append(target);
        strip.hostKeys.append(hostKey);
        if (channel > lastChannel) {
            continue;
        }
        if (target.oscAddress.isEmpty()) {
            const qint64 key = FollowedControls::channelKey(universe, channel);
            ++followed.channels[key];
            strip.followedChannels.append(key);
            if (target.showsOnly) {
                ++followed.shownChannels[key];
                strip.shownChannels.append(key);
            }
        } else {
            ++followed.addresses[target.oscAddress];
            strip.followedAddresses.append(target.oscAddress);
            if (target.showsOnly) {
                ++followed.shownAddresses[target.oscAddress];
                strip.shownAddresses.append(target.oscAddress);
            }
        }
    }
}

void DeskModel::unindexControls(const Strip &strip)
{
    for (qsizetype position = 0; position < strip.hostKeys.size(); ++position) {
        const auto found = targetsByHostKey.find(strip.hostKeys[position]);
        if (found == targetsByHostKey.end()) {
            continue;
        }
        const QString stateKey = stateKeyOf(strip.key, position);
        found->removeIf(
            [&stateKey](const HostTarget &target) { return target.stateKey == stateKey; });
        if (found->isEmpty()) {
            targetsByHostKey.erase(found);
        }
    }
    for (const QString &address : strip.followedAddresses) {
        forgetOne(followed.addresses, address);
    }
    for (const qint64 channel : strip.followedChannels) {
        forgetOne(followed.channels, channel);
    }
    for (const QString &address : strip.shownAddresses) {
        forgetOne(followed.shownAddresses, address);
    }
    for (const qint64 channel : strip.shownChannels) {
        forgetOne(followed.shownChannels, channel);
    }
}

qreal DeskModel::stripWidth(const Strip &strip) const
{
    const int columns = buttonColumns(strip.buttons);
    const qreal gridWidth =
        strip.buttons > 0 ? columns * buttonWidth + (columns - 1) * cellSpacing : 0;
    qreal rowWidth = 0;
    const int cells = strip.faders + strip.labels + strip.xyPads;
    if (cells > 0) {
        const qreal body = stripHeight - 2 * stripPadding - stripHeaderHeight - stripSpacing;
        qreal gridHeight = 0;
        if (strip.buttons > 0) {
            const int rows = buttonRows(strip.buttons);
            // A grid of many buttons leaves the faders and pads half of the strip at least.
            gridHeight =
                std::min(rows * buttonHeight + (rows - 1) * cellSpacing, body / 2) + stripSpacing;
        }
        const qreal padWidth = std::max(minimumXyPadWidth, body - gridHeight);
        // The filler that packs the cells at the left adds one more spacing.
        rowWidth = strip.faders * faderWidth + strip.labels * labelWidth + strip.xyPads * padWidth +
                   cells * cellSpacing;
    }
    return std::max({minimumStripContentWidth, rowWidth, gridWidth}) + 2 * stripPadding;
}

// Left to right, a new row whenever the next strip would reach past the width; a strip wider
// than the desk gets a row of its own, as wide as the desk. A desk not yet given its size has no
// rows, so that no strip is built for a size the window is about to change.
std::vector<int> DeskModel::packRows() const
{
    std::vector<int> starts;
    if (layoutWidth <= 0 || stripHeight <= 0) {
        return starts;
    }
    qreal x = 0;
    for (int i = 0; i < static_cast<int>(strips.size()); ++i) {
        const qreal width = std::min(stripWidth(strips[i]), layoutWidth);
        if (starts.empty() || (x > 0 && x + width > layoutWidth)) {
            starts.push_back(i);
            x = 0;
        }
        x += width + stripGap;
    }
    return starts;
}

void DeskModel::relayout()
{
    std::vector<int> starts = packRows();
    if (starts == rowStarts) {
        // The same rows, whose strips may have other places or widths.
        if (!rowStarts.empty()) {
            emit dataChanged(index(0), index(rowCount() - 1), {StripsRole});
        }
        return;
    }
    beginResetModel();
    rowStarts = std::move(starts);
    endResetModel();
}

int DeskModel::rowOfStrip(int stripIndex) const
{
    if (stripIndex < 0 || stripIndex >= getStripCount()) {
        return -1;
    }
    const auto after = std::upper_bound(rowStarts.begin(), rowStarts.end(), stripIndex);
    return static_cast<int>(after - rowStarts.begin()) - 1;
}

QVariantMap DeskModel::controlState(const QString &stateKey) const
{
    return states.value(stateKey);
}

void DeskModel::keepControlState(const QString &stateKey, const QVariantMap &state)
{
    states.insert(stateKey, state);
}

QVariantList DeskModel::hostTargets(const QString &hostKey) const
{
    QVariantList list;
    const auto found = targetsByHostKey.constFind(hostKey);
    if (found == targetsByHostKey.cend()) {
        return list;
    }
    for (const HostTarget &target : *found) {
        list.append(QVariantMap{{QStringLiteral("stateKey"), target.stateKey},
                                {QStringLiteral("kind"), target.kind},
                                {QStringLiteral("oscAddress"), target.oscAddress},
                                {QStringLiteral("mode"), target.mode},
                                {QStringLiteral("showsOnly"), target.showsOnly}});
    }
    return list;
}

void DeskModel::attachControl(const QString &stateKey, QObject *control)
{
    attachedControls.insert(stateKey, control);
}

void DeskModel::detachControl(const QString &stateKey, QObject *control)
{
    const auto found = attachedControls.find(stateKey);
    if (found != attachedControls.end() && (found->isNull() || *found == control)) {
        attachedControls.erase(found);
    }
}

QObject *DeskModel::attachedControl(const QString &stateKey) const
{
    return attachedControls.value(stateKey).data();
}

int DeskModel::attachedControlCount() const
{
    return int(std::count_if(attachedControls.cbegin(), attachedControls.cend(),
                             [](const QPointer<QObject> &control) { return !control.isNull(); }));
}

void DeskModel::followHost(const QVariantMap &values)
{
    for (auto value = values.cbegin(); value != values.cend(); ++value) {
        const auto found = targetsByHostKey.constFind(value.key());
        if (found == targetsByHostKey.cend()) {
            continue;
        }
        // A copy: a control that takes the value may store its state meanwhile.
        const QList<HostTarget> targets = *found;
        const QVariantMap hostValue = value.value().toMap();
        const bool showsOnly = hostValue.value(QStringLiteral("showsOnly")).toBool();
        for (const HostTarget &target : targets) {
            if (!showsOnly || target.showsOnly) {
                follow(target, hostValue);
            }
        }
    }
}

// A control in view holds back a value while the hand holds it, so it is handed the value as it
// came; the state of one out of view takes it at once.
void DeskModel::follow(const HostTarget &target, const QVariantMap &value)
{
    const QPointer<QObject> control = attachedControls.value(target.stateKey);
    if (control) {
        QMetaObject::invokeMethod(control, "followHost", Q_ARG(QVariant, QVariant(value)));
        return;
    }
    const QVariantMap state = followedControlState(target.kind, target.oscAddress, target.mode,
                                                   value, states.value(target.stateKey));
    if (!state.isEmpty()) {
        states.insert(target.stateKey, state);
    }
}
