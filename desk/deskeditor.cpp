/*
 * Keeps the desk's fixtures as a list model that can be edited, undone and redone. An edit is
 * described as a Step with its row and the fixture before or after it; record applies the step and
 * appends it to the history, and undo and redo run a stored step backward or forward through
 * apply. There the row changes first, then the overlaps are recomputed and the edit is signalled.
 * The fixtures and their channel spans are parallel lists, so both must change at the same index.
 * resetTo replaces the whole list and starts an empty history.
 */
#include "deskeditor.h"

#include "fixtures/displaytext.h"
#include "fixtures/fixturechecks.h"
#include "fixtures/fixtureedit.h"

#include <QHash>

#include <algorithm>

namespace {

QVariantMap choice(const QString &value, const QString &text)
{
    return {{QStringLiteral("value"), value}, {QStringLiteral("text"), text}};
}

// The desk's own default first (an empty value, which the file leaves out), then each value
// the desk knows, described by `describe`.
QVariantList choices(const QString &defaultText, const QStringList &values,
                     const QHash<QString, QString> &descriptions)
{
    QVariantList list{choice(QString(), defaultText)};
    for (const QString &value : values) {
        // A value without a description is shown as itself: "button" among the control types reads
        // "button", while "xy" gets its longer text.
        list.append(choice(value, descriptions.value(value, value)));
    }
    return list;
}

} // namespace

DeskEditor::DeskEditor(QObject *parent)
    : QAbstractListModel(parent)
{}

int DeskEditor::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, which would be one of the rows, has no children.
    return parent.isValid() ? 0 : int(fixtures.size());
}

QVariant DeskEditor::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !isRow(index.row())) {
        return {};
    }
    switch (role) {
    case FixtureRole:
        return fixtures.at(index.row());
    case OverlapRole:
        return overlapText(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> DeskEditor::roleNames() const
{
    return {{FixtureRole, "fixture"}, {OverlapRole, "overlap"}};
}

QVariantMap DeskEditor::fixtureAt(int index) const
{
    return isRow(index) ? fixtures.at(index).toMap() : QVariantMap();
}

QString DeskEditor::overlapAt(int index) const
{
    return isRow(index) ? overlapText(index) : QString();
}

QString DeskEditor::undoText() const
{
    // `position` counts the steps now applied, so the step before it is the one to undo and the
    // step at it the one to redo. With three steps and one undone it is 2: undo names step 1 and
    // redo step 2, counted from 0.
    return canUndo() ? history.at(position - 1).text : QString();
}

QString DeskEditor::redoText() const
{
    return canRedo() ? history.at(position).text : QString();
}

QVariantList DeskEditor::controlTypeChoices() const
{
    return choices(QStringLiteral("fader"),
                   {QStringLiteral("button"), QStringLiteral("xy"), QStringLiteral("label"),
                    QStringLiteral("led"), QStringLiteral("meter")},
                   {{QStringLiteral("xy"), QStringLiteral("xy pad (,ff 0.0–1.0)")},
                    {QStringLiteral("label"), QStringLiteral("label (shows a value)")},
                    {QStringLiteral("led"), QStringLiteral("led (shows on/off)")},
                    {QStringLiteral("meter"), QStringLiteral("meter (shows a level)")}});
}

QVariantList DeskEditor::modeChoices() const
{
    return choices(QStringLiteral("toggle"), {QStringLiteral("momentary")}, {});
}

QVariantList DeskEditor::faderArgTypeChoices() const
{
    return choices(QStringLiteral("target's form: f 0.0–1.0 or i 0–127"), faderArgTypes(),
                   {{QStringLiteral("i"), QStringLiteral("i: int32 0–127")},
                    {QStringLiteral("h"), QStringLiteral("h: int64 0–127")},
                    {QStringLiteral("f"), QStringLiteral("f: float32 0.0–1.0")},
                    {QStringLiteral("d"), QStringLiteral("d: float64 0.0–1.0")}});
}

QVariantList DeskEditor::buttonArgTypeChoices() const
{
    return choices(QStringLiteral("255 on, 0 off"), buttonArgTypes(),
                   {{QStringLiteral("T"), QStringLiteral("T: true on, false off")},
                    {QStringLiteral("none"), QStringLiteral("none: no argument, on press")},
                    {QStringLiteral("I"), QStringLiteral("I: impulse, on press")},
                    {QStringLiteral("s"), QStringLiteral("s: the string value, on press")}});
}

void DeskEditor::resetTo(const QVariantList &list)
{
    // Both values are taken before anything changes, since announce compares them with the state
    // afterwards to decide which signals to send.
    const bool wasModified = isModified();
    const int previousCount = rowCount();
    beginResetModel();
    fixtures = list;
    spans.clear();
    spans.reserve(size_t(fixtures.size()));
    // The const view keeps the loop from detaching, and so copying, a list still shared with the
    // caller.
    for (const QVariant &fixture : std::as_const(fixtures)) {
        spans.push_back(channelSpanOf(fixture.toMap()));
    }
    // The overlaps are ready before the reset ends, because views may read the overlap role as
    // soon as endResetModel tells them to reload.
    overlaps = overlappingSpans(spans);
    endResetModel();
    // The old steps refer to rows of the replaced list and cannot be applied to the new one. With
    // both positions at 0 the new list counts as the saved state.
    history.clear();
    position = 0;
    savedPosition = 0;
    emit historyChanged();
    announce(wasModified, previousCount);
}

void DeskEditor::markSaved()
{
    const bool wasModified = isModified();
    // Saving keeps the history, so undo still works past a save, and coming back to this position
    // later reaches the saved state again.
    savedPosition = position;
    announce(wasModified, rowCount());
}

int DeskEditor::addFixture()
{
    const int index = rowCount();
    record({Change::Insert, index, index, QStringLiteral("Add fixture"), {}, newFixture(fixtures)});
    return index;
}

int DeskEditor::duplicateFixture(int index)
{
    if (!isRow(index)) {
        return -1;
    }
    // The copy lands directly below its original. The leading `::` picks the free function, which
    // this method's own name would otherwise hide.
    record({Change::Insert,
            index + 1,
            index + 1,
            QStringLiteral("Duplicate fixture \"%1\"").arg(fixtureName(index)),
            {},
            ::duplicateFixture(fixtures.at(index).toMap())});
    return index + 1;
}

bool DeskEditor::removeFixture(int index)
{
    if (!isRow(index)) {
        return false;
    }
    // The removed fixture is kept in the step, so that undo can insert it again at the same row.
    record({Change::Remove,
            index,
            index,
            QStringLiteral("Delete fixture \"%1\"").arg(fixtureName(index)),
            fixtures.at(index),
            {}});
    return true;
}

bool DeskEditor::moveFixture(int from, int to)
{
    if (!isRow(from) || !isRow(to) || from == to) {
        return false;
    }
    // A move needs no fixture in its step: undo moves the row back from the destination to where
    // it started.
    record({Change::Move,
            from,
            to,
            QStringLiteral("Move fixture \"%1\"").arg(fixtureName(from)),
            {},
            {}});
    return true;
}

bool DeskEditor::setFixtureField(int index, const QString &key, const QVariant &value)
{
    if (!isRow(index)) {
        return false;
    }
    const QVariantMap before = fixtures.at(index).toMap();
    const QVariantMap after = withFixtureField(before, key, value);
    // An edit that changes nothing is not recorded, so it adds no undo step and leaves the steps
    // that could be redone in place.
    if (after == before) {
        return false;
    }
    // The text is built before the edit is applied, so renaming a fixture quotes its old name.
    // Both values go into one `arg` call, which leaves a "%2" typed in a name as it is.
    record({Change::Edit, index, index,
            QStringLiteral("Edit %1 of \"%2\"").arg(key, fixtureName(index)), before, after});
    return true;
}

bool DeskEditor::setChannelField(int index, int channel, const QString &key, const QString &value)
{
    if (!isRow(index)) {
        return false;
    }
    const QVariantMap before = fixtures.at(index).toMap();
    const QVariantMap after = withChannelField(before, channel, key, value);
    if (after == before) {
        return false;
    }
    record({Change::Edit, index, index,
            QStringLiteral("Edit channel %1 %2 of \"%3\"")
                .arg(QString::number(channel), key, fixtureName(index)),
            before, after});
    return true;
}

void DeskEditor::undo()
{
    if (!canUndo()) {
        return;
    }
    const bool wasModified = isModified();
    const int previousCount = rowCount();
    // The position steps back first, so that it points at the step to reverse; redo applies the
    // step at the position and then moves on.
    --position;
    apply(history.at(position), false);
    emit historyChanged();
    announce(wasModified, previousCount);
}

void DeskEditor::redo()
{
    if (!canRedo()) {
        return;
    }
    const bool wasModified = isModified();
    const int previousCount = rowCount();
    apply(history.at(position), true);
    ++position;
    emit historyChanged();
    announce(wasModified, previousCount);
}

QString DeskEditor::addressProblem(const QString &address) const
{
    // An empty address counts as no problem and is not checked further.
    return address.isEmpty() ? QString() : oscAddressProblem(address);
}

QString DeskEditor::channelRangeProblem(int startChannel, int channelCount) const
{
    return ::channelRangeProblem(startChannel, channelCount);
}

QStringList DeskEditor::unsendableAddresses() const
{
    return ::unsendableAddresses(fixtures);
}

void DeskEditor::record(Step step)
{
    const bool wasModified = isModified();
    const int previousCount = rowCount();
    // A new edit drops the steps that were undone, as they no longer follow from the present list.
    history.resize(position);
    // The saved state was among the dropped steps and can't be reached again. Saved at 5 and
    // undone to 3, the next two edits would bring the position back to 5 and pass for saved; -1
    // matches no position.
    if (savedPosition > position) {
        savedPosition = -1;
    }
    apply(step, true);
    history.append(std::move(step));
    if (history.size() > historyLimit) {
        history.removeFirst();
        // Dropping the oldest step shifts the later positions down by one, so a saved position of
        // 3 becomes 2. A saved position of 0 lay before the dropped step, which undo can no longer
        // reverse, so it becomes -1.
        savedPosition = savedPosition > 0 ? savedPosition - 1 : -1;
    }
    position = history.size();
    emit historyChanged();
    announce(wasModified, previousCount);
}

void DeskEditor::apply(const Step &step, bool forward)
{
    switch (step.change) {
    case Change::Edit:
        replaceRow(step.index, forward ? step.after : step.before);
        break;
    case Change::Insert:
        if (forward) {
            insertRow(step.index, step.after);
        } else {
            removeRow(step.index);
        }
        break;
    case Change::Remove:
        if (forward) {
            removeRow(step.index);
        } else {
            insertRow(step.index, step.before);
        }
        break;
    case Change::Move:
        if (forward) {
            moveRow(step.index, step.destination);
        } else {
            moveRow(step.destination, step.index);
        }
        break;
    }
    refreshOverlaps();
    emit fixturesEdited(fixtures);
    // Deleting the last row, or undoing an insert there, leaves the step's index past the end, so
    // it is limited to the new last row: deleting row 4 of 0 to 4 gives 3. Once the list is empty
    // the signal carries -1.
    emit editedRow(std::min(landingRow(step, forward), rowCount() - 1));
}

int DeskEditor::landingRow(const Step &step, bool forward)
{
    // The row where the changed fixture ends up: a move forward lands on its destination, and its
    // undo on the row it came from.
    return step.change == Change::Move && forward ? step.destination : step.index;
}

void DeskEditor::replaceRow(int index, const QVariant &fixture)
{
    fixtures[index] = fixture;
    spans[size_t(index)] = channelSpanOf(fixture.toMap());
    const QModelIndex row = this->index(index);
    // The overlap role is left out here because refreshOverlaps, which apply calls next, announces
    // it for the whole list.
    emit dataChanged(row, row, {FixtureRole});
}

void DeskEditor::insertRow(int index, const QVariant &fixture)
{
    beginInsertRows({}, index, index);
    fixtures.insert(index, fixture);
    spans.insert(spans.begin() + index, channelSpanOf(fixture.toMap()));
    endInsertRows();
}

void DeskEditor::removeRow(int index)
{
    beginRemoveRows({}, index, index);
    fixtures.removeAt(index);
    spans.erase(spans.begin() + index);
    endRemoveRows();
}

void DeskEditor::moveRow(int from, int to)
{
    // The model counts the destination before the move, the list after it.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    fixtures.move(from, to);
    // The span is copied out before the erase destroys it. Inserting at `to` in the shortened list
    // puts it where the fixture now is.
    const ChannelSpan moved = spans[size_t(from)];
    spans.erase(spans.begin() + from);
    spans.insert(spans.begin() + to, moved);
    endMoveRows();
}

// Any edit may change which fixtures overlap and the names and positions the marks quote; the
// marks of the rows in view are read again, the rest when they come into view.
void DeskEditor::refreshOverlaps()
{
    overlaps = overlappingSpans(spans);
    // An empty list has no first or last row to build the range from.
    if (!fixtures.isEmpty()) {
        emit dataChanged(index(0), index(rowCount() - 1), {OverlapRole});
    }
}

QString DeskEditor::overlapText(int index) const
{
    const int other = overlaps.value(index, -1);
    if (other < 0) {
        return {};
    }
    // Rows count from 0 but the text counts from 1, so an overlap with row 0 is shown as fixture
    // 1.
    return QStringLiteral("shares channels with fixture %1 \"%2\" in universe %3")
        .arg(QString::number(other + 1), fixtureName(other),
             fixtures.at(other).toMap().value(QStringLiteral("universe")).toString());
}

// As the undo texts and the overlap marks show it, inside other words.
QString DeskEditor::fixtureName(int index) const
{
    return displayText(fixtures.at(index).toMap().value(QStringLiteral("name")).toString());
}

void DeskEditor::announce(bool wasModified, int previousCount)
{
    // The signals go out only when the value differs from before, so an edit in place sends no
    // countChanged, and a second edit after a save no further modifiedChanged.
    if (previousCount != rowCount()) {
        emit countChanged();
    }
    if (wasModified != isModified()) {
        emit modifiedChanged();
    }
}
