/*
 * Keeps the lines oldest first and announces each change to attached views, adding at the end and
 * dropping from the front once the maximum is exceeded.
 */
#include "loglistmodel.h"

LogListModel::LogListModel(int maximumLines, QObject *parent)
    : QAbstractListModel(parent)
    , maximumLines(maximumLines)
{}

int LogListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: only the invisible root has rows, a line has no children.
    return parent.isValid() ? 0 : static_cast<int>(lines.size());
}

QVariant LogListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return QVariant();
    }
    return lines.at(index.row());
}

QString LogListModel::lastLine() const
{
    return lines.isEmpty() ? QString() : lines.constLast();
}

void LogListModel::appendLine(const QString &line)
{
    const int row = static_cast<int>(lines.size());
    beginInsertRows(QModelIndex(), row, row);
    lines.append(line);
    endInsertRows();
    // The new line goes in before the oldest leaves, so views briefly see one row over the
    // maximum. With a maximum of 3, row 3 is inserted and then row 0 removed.
    if (lines.size() > maximumLines) {
        dropOldestLine();
    }
    emit lastLineChanged();
}

void LogListModel::clear()
{
    beginResetModel();
    lines.clear();
    endResetModel();
    emit lastLineChanged();
}

void LogListModel::dropOldestLine()
{
    beginRemoveRows(QModelIndex(), 0, 0);
    lines.removeFirst();
    endRemoveRows();
}
