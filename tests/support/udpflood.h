#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Sends the given datagrams round and round to an IPv4 loopback port from a thread of its own,
// as fast as the socket takes them, until stopped or until `limit` datagrams have gone.
class UdpFlood
{
public:
    UdpFlood(quint16 port, QList<QByteArray> datagrams, qint64 limit = 20'000'000)
        : datagrams(std::move(datagrams))
    {
        sender = std::thread([this, port, limit] { run(port, limit); });
    }
    ~UdpFlood() { stop(); }
    UdpFlood(const UdpFlood &) = delete;
    UdpFlood &operator=(const UdpFlood &) = delete;

    void stop()
    {
        stopping = true;
        if (sender.joinable()) {
            sender.join();
        }
    }
    qint64 sent() const { return sentCount.load(); }

private:
    void run(quint16 port, qint64 limit)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (qint64 i = 0; i < limit && !stopping.load(); ++i) {
            const QByteArray &datagram = datagrams.at(i % datagrams.size());
            if (::sendto(fd, datagram.constData(), size_t(datagram.size()), 0,
                         reinterpret_cast<const sockaddr *>(&target), sizeof target) > 0) {
                ++sentCount;
            }
        }
        ::close(fd);
    }

    QList<QByteArray> datagrams;
    std::atomic<bool> stopping{false};
    std::atomic<qint64> sentCount{0};
    std::thread sender;
};
