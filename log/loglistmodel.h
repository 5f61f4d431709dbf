#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStringList>

// The log lines as a list model that changes row by row: a view appends or drops one delegate
// per line instead of rebuilding itself from a whole new string list.
class LogListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString lastLine READ lastLine NOTIFY lastLineChanged)

public:
    explicit LogListModel(int maximumLines, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    QString lastLine() const;
    QStringList allLines() const { return lines; }
    void appendLine(const QString &line);
    void clear();

signals:
    void lastLineChanged();

private:
    void dropOldestLine();

    int maximumLines;
    QStringList lines;
};
