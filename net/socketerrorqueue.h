#pragma once

#include <QList>

// Refusals and other errors that the platform reports for datagrams sent earlier. Linux queues
// them on the socket once asked to (IP_RECVERR); elsewhere nothing is queued.
struct QueuedError
{
    int code = 0;
    bool raisedByDestination = false;
};

// An unconnected UDP socket never learns of the ICMP errors its datagrams cause unless it asks
// for them to be queued; without this a closed target port would go unnoticed.
void enableErrorQueue(int fd);

// Reading the queue also clears the socket's pending error, which would otherwise make the next
// send or read fail with the refusal of an earlier datagram.
QList<QueuedError> takeQueuedErrors(int fd);
