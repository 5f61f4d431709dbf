#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>

// Encoders for the OSC 1.0 packets that trimbal sends: 4-byte alignment, big-endian numbers.
// They keep no state and log nothing; a refusal comes back as an empty packet and a reason.

// One message for `address`, with `typeTags` given without the leading comma ("ff", "T", "").
// Data-carrying tags (i h f d s b) take the values in order; T F N I take none.
QByteArray buildOscMessage(const QString &address, const QString &typeTags,
                           const QVariantList &values, QString *errorText = nullptr);

// The 36-byte "/osc/channel ,iii" message. Range checks and scaling are the caller's.
QByteArray buildOscChannelMessage(qint32 universe, qint32 channel, qint32 value);

// A "#bundle" with the time tag 1 (immediately) holding exactly `message`.
QByteArray wrapOscBundle(const QByteArray &message);
