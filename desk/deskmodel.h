#pragma once

#include "desk/followedcontrols.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <vector>

// The desk as rows of strips, laid out left to right and wrapped at the view's width the way a
// flow lays them out, so that a view only builds the rows it shows; each strip of a row comes with
// its place and width in it, so that the view lays out nothing. It also keeps what the user
// and the host set on each control (a fader's position, a toggle, a pad's point), keyed by the
// fixture's id and the channel's place in it: a control that is built again when it scrolls back
// into view, or after an edit of the desk, starts from there rather than from scratch.
//
// It is the one index of which control follows which of the host's keys: its address, or
// "/osc/channel/<universe>/<channel>" for a control without one. It hands the host's values to
// the controls in view, which attach themselves under their state key, and keeps them for the
// others in their stored state; the thread that receives takes a copy (followedControls) to
// tell the messages for the desk apart.
class DeskModel : public QAbstractListModel
{
    Q_OBJECT
    // Set by the view: the width the rows fill, the strips' height and the height of a strip's
    // header, which decide how wide an XY pad, and so its strip, is.
    Q_PROPERTY(qreal layoutWidth READ getLayoutWidth WRITE setLayoutWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal stripHeight READ getStripHeight WRITE setStripHeight NOTIFY layoutChanged)
    Q_PROPERTY(qreal stripHeaderHeight READ getStripHeaderHeight WRITE setStripHeaderHeight NOTIFY
                   layoutChanged)
    Q_PROPERTY(int stripCount READ getStripCount NOTIFY stripCountChanged)

public:
    enum Role { StripsRole = Qt::UserRole + 1 };

    explicit DeskModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    qreal getLayoutWidth() const { return layoutWidth; }
    qreal getStripHeight() const { return stripHeight; }
    qreal getStripHeaderHeight() const { return stripHeaderHeight; }
    int getStripCount() const { return static_cast<int>(strips.size()); }
    void setLayoutWidth(qreal width);
    void setStripHeight(qreal height);
    void setStripHeaderHeight(qreal height);

    // A new fixture list: the state of every control whose fixture and channel remain is kept.
    void setFixtures(const QVariantList &fixtures);
    // Every control starts again from its initial state, as after loading a desk.
    Q_INVOKABLE void forgetControlState();

    // The row that shows the strip of fixture `stripIndex`, -1 when there is none.
    Q_INVOKABLE int rowOfStrip(int stripIndex) const;
    // What a control last showed, as it stored it; empty when it never stored anything.
    Q_INVOKABLE QVariantMap controlState(const QString &stateKey) const;
    Q_INVOKABLE void keepControlState(const QString &stateKey, const QVariantMap &state);
    // The controls whose host values come under `hostKey`: each as its stateKey, kind ("fader",
    // "button", "xy", "label", "led", "meter"), oscAddress, for a button mode, and showsOnly,
    // true for the kinds that show the host's values and never send.
    Q_INVOKABLE QVariantList hostTargets(const QString &hostKey) const;
    // A control in view takes the host's values for the channel it is handed, under the key of
    // its stored state, until it is handed another or goes: the model calls its `followHost`.
    Q_INVOKABLE void attachControl(const QString &stateKey, QObject *control);
    Q_INVOKABLE void detachControl(const QString &stateKey, QObject *control);
    // The control in view under `stateKey`, null when there is none; and how many are in view.
    Q_INVOKABLE QObject *attachedControl(const QString &stateKey) const;
    Q_INVOKABLE int attachedControlCount() const;
    // Values by host key, as the backend's hostValuesReceived hands them: controls in view take
    // them themselves, the others' stored state is updated. A value marked "showsOnly" came
    // while the desk does not follow the host, for the labels, LEDs and meters at its key alone.
    Q_INVOKABLE void followHost(const QVariantMap &values);
    // What the controls of the desk as it is now follow, for the receiving thread.
    std::shared_ptr<const FollowedControls> followedControls() const { return followedSnapshot; }

signals:
    void layoutChanged();
    void stripCountChanged();

private:
    struct Strip
    {
        QVariantMap fixture;
        QString key;
        // LEDs and meters are as wide as faders, and are counted with them.
        int faders = 0;
        int labels = 0;
        int xyPads = 0;
        int buttons = 0;
        // The key each control's host values come under, by its position in the strip.
        QStringList hostKeys;
        // What the receiving thread follows of them: the controls of channels 1-512, and of
        // those the ones that only show the host's values.
        QStringList followedAddresses;
        QList<qint64> followedChannels;
        QStringList shownAddresses;
        QList<qint64> shownChannels;
    };
    struct HostTarget
    {
        QString stateKey;
        QString kind;
        QString oscAddress;
        QString mode;
        bool showsOnly = false;
    };

    void indexControls(Strip &strip);
    void unindexControls(const Strip &strip);
    void follow(const HostTarget &target, const QVariantMap &value);
    void forgetStateOfRemovedControls();
    qreal stripWidth(const Strip &strip) const;
    std::vector<int> packRows() const;
    void relayout();

    std::vector<Strip> strips;
    // The index of the first strip of each row.
    std::vector<int> rowStarts;
    QHash<QString, QVariantMap> states;
    QHash<QString, QList<HostTarget>> targetsByHostKey;
    FollowedControls followed;
    std::shared_ptr<const FollowedControls> followedSnapshot;
    QHash<QString, QPointer<QObject>> attachedControls;
    qreal layoutWidth = 0;
    qreal stripHeight = 300;
    qreal stripHeaderHeight = 0;
};
