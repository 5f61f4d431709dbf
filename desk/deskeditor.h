#pragma once

#include "fixtures/fixturechecks.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

// The desk's fixture list, its edits and their history. The one holder of the list: the backend
// and the desk model read it (fixtureList) when it is loaded and after every edit, which
// fixturesEdited tells; as a list model it changes row by row, so that an editor showing
// thousands of fixtures keeps its rows, and the field being typed in, across edits.
// "Modified" is a position in the history: undoing back to what was loaded or saved is unmodified.
class DeskEditor : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(bool modified READ isModified NOTIFY modifiedChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY historyChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY historyChanged)
    Q_PROPERTY(QString undoText READ undoText NOTIFY historyChanged)
    Q_PROPERTY(QString redoText READ redoText NOTIFY historyChanged)
    // The values each list field offers, as {"value", "text"} maps; the texts say what the
    // control does with them, down to the range of the values it sends.
    Q_PROPERTY(QVariantList controlTypeChoices READ controlTypeChoices CONSTANT)
    Q_PROPERTY(QVariantList modeChoices READ modeChoices CONSTANT)
    Q_PROPERTY(QVariantList faderArgTypeChoices READ faderArgTypeChoices CONSTANT)
    Q_PROPERTY(QVariantList buttonArgTypeChoices READ buttonArgTypeChoices CONSTANT)

public:
    enum Role { FixtureRole = Qt::UserRole + 1, OverlapRole };

    // Edits kept for undo; the oldest go first.
    static constexpr int historyLimit = 1000;

    explicit DeskEditor(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool isModified() const { return position != savedPosition; }
    bool canUndo() const { return position > 0; }
    bool canRedo() const { return position < history.size(); }
    QString undoText() const;
    QString redoText() const;
    QVariantList controlTypeChoices() const;
    QVariantList modeChoices() const;
    QVariantList faderArgTypeChoices() const;
    QVariantList buttonArgTypeChoices() const;

    const QVariantList &fixtureList() const { return fixtures; }
    // A list the desk now holds as it is in its file: the history starts again, unmodified.
    void resetTo(const QVariantList &fixtures);
    // What the desk holds now is what its file holds.
    void markSaved();

    // One fixture and its overlap mark, for a form that shows the fixture wherever its row is.
    Q_INVOKABLE QVariantMap fixtureAt(int index) const;
    Q_INVOKABLE QString overlapAt(int index) const;

    // Each returns the position of the fixture it made, or -1 when it changed nothing.
    Q_INVOKABLE int addFixture();
    Q_INVOKABLE int duplicateFixture(int index);
    Q_INVOKABLE bool removeFixture(int index);
    Q_INVOKABLE bool moveFixture(int from, int to);
    Q_INVOKABLE bool setFixtureField(int index, const QString &key, const QVariant &value);
    Q_INVOKABLE bool setChannelField(int index, int channel, const QString &key,
                                     const QString &value);
    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();

    // The checks a field makes as it is typed: why the value cannot work, or an empty text.
    Q_INVOKABLE QString addressProblem(const QString &address) const;
    Q_INVOKABLE QString channelRangeProblem(int startChannel, int channelCount) const;
    // Every oscAddress of the desk that cannot be sent as it stands, for a save to ask about.
    Q_INVOKABLE QStringList unsendableAddresses() const;

signals:
    void countChanged();
    void modifiedChanged();
    void historyChanged();
    // The whole list after each edit, undo and redo.
    void fixturesEdited(QVariantList fixtures);
    // The row that the latest edit, undo or redo changed, made, restored or moved to; for a
    // removal, the row that took the removed one's place (or the last one).
    void editedRow(int index);

private:
    enum class Change { Edit, Insert, Remove, Move };

    struct Step
    {
        Change change;
        int index;
        int destination;
        QString text;
        // The fixture as it was and as it is: for an insertion only `after`, for a removal only
        // `before`, for a move neither.
        QVariant before;
        QVariant after;
    };

    void record(Step step);
    void apply(const Step &step, bool forward);
    static int landingRow(const Step &step, bool forward);
    void replaceRow(int index, const QVariant &fixture);
    void insertRow(int index, const QVariant &fixture);
    void removeRow(int index);
    void moveRow(int from, int to);
    void refreshOverlaps();
    QString overlapText(int index) const;
    QString fixtureName(int index) const;
    bool isRow(int index) const { return index >= 0 && index < fixtures.size(); }
    void announce(bool wasModified, int previousCount);

    QVariantList fixtures;
    // Each fixture's channels, row for row, so that the overlaps of a large desk are found again
    // after an edit without reading every fixture.
    std::vector<ChannelSpan> spans;
    QList<int> overlaps;
    QList<Step> history;
    // How many steps of the history the list holds; the rest can be redone.
    qsizetype position = 0;
    // The position at which the list was last loaded or saved, or -1 once no position holds it.
    qsizetype savedPosition = 0;
};
