#pragma once

#include <QByteArray>
#include <QList>
#include <QtEndian>

// A "#bundle" with the given time tag around the given elements, each behind its size.
inline QByteArray oscBundle(quint64 timeTag, const QList<QByteArray> &elements)
{
    QByteArray bundle("#bundle\0", 8);
    char word[8];
    qToBigEndian<quint64>(timeTag, word);
    bundle.append(word, 8);
    for (const QByteArray &element : elements) {
        qToBigEndian<qint32>(qint32(element.size()), word);
        bundle.append(word, 4);
        bundle.append(element);
    }
    return bundle;
}
