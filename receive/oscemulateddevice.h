#pragma once

#include <QByteArray>
#include <QObject>

// A device that consumes received OSC data. The slots take the parser's signal arguments so a
// device can be connected to the parser directly. Nothing implements it yet: the backend keeps
// the channel buffer itself, and the interface stays for devices that emulate more than that.
class OscEmulatedDevice : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~OscEmulatedDevice() override = default;

signals:
    void deviceDataUpdated();

public slots:
    virtual void handleOscData(int universe, QByteArray data) = 0;
    virtual void handleOscChannel(int universe, int channel, uchar value) = 0;
};
