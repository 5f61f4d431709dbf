#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

// A small tmpfs, unmounted again whatever the test's outcome. Mounting needs root; `failure`
// says why it did not happen, so that a test can skip.
class TmpfsMount
{
public:
    TmpfsMount(const QString &folder, const char *options)
        : path(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        if (::mount("tmpfs", path.constData(), "tmpfs", 0, options) != 0) {
            failure = QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    ~TmpfsMount()
    {
        if (failure.isEmpty()) {
            ::umount2(path.constData(), MNT_DETACH);
        }
    }
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    QByteArray path;
    QString failure;
};
