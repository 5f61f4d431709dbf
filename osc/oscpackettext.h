#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The text form of a whole OSC packet, the one that the log, the inspector and session files
// show, and the reader that turns such a text back into the packet's bytes, for every place
// where a person writes a packet down:
//
//   packet   = message | bundle
//   bundle   = "[bundle" [" " timetag] "]" [" " message {" ; " message}]
//   message  = address [" ," tags {" " value}]
//
// - address: the text up to the next white space; it starts with '/'.
// - tags: the OSC type tags i h f d s S b t c r m T F N I and the array brackets [ ]; without
//   them (a bare address) the message carries an empty tag string.
// - one value per data-carrying tag, in the forms the decoder prints: i and h decimal integers
//   (32 and 64 bits); f and d decimal or exponent numbers, inf and nan (a float becomes the
//   nearest float32, and every NaN the quiet NaN of its sign); s and S double-quoted, with the
//   escapes \" \' \\ \n \t and \xNN for any byte but 00; b hex digits in angle brackets (<0aff>); t
//   and a bundle's time tag "immediately" or a UTC date, 2024-05-01T12:30:00.250Z (read to the
//   millisecond); c a character in single quotes ('a', '\n', '\xe9', '\x{20ac}'); r #rrggbbaa; m
//   four hex bytes 00:90:3c:7f; an array's values inside [ ]. T F N I take no value: the tag says
//   it all.
// - white space between the parts may be any run of spaces and tabs.
//
// Printing a packet and reading the text gives the same bytes, except for what the text form
// does not keep: nested bundles (printed as one), time tags below the millisecond and the bits
// of a NaN.

struct OscTextParseResult
{
    // Empty when the text could not be read.
    QByteArray packet;
    // Of the character at fault, counted from 1; 0 when the text was read.
    qsizetype column = 0;
    QString reason;

    bool ok() const { return reason.isEmpty(); }
    // "column 12: <reason>".
    QString errorText() const;
};

OscTextParseResult parseOscPacketText(QStringView text);

// The packet as text: its messages as the log prints them, a bundle's after "[bundle <time
// tag>] " and joined by " ; "; a packet that does not decode whole ends with "malformed: " and
// the decoder's first fault.
QString oscPacketText(QByteArrayView packet);
