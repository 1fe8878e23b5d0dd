// Proportional set size of a process and of its descendants (the web engine's
// processes), read from /proc. Any thread.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <set>

namespace vxbench {

// kB of proportional set size of one process.
inline long PssKiB(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').first().toLong();
    return 0;
}

// MB of the process and all its descendants.
inline long TreePssMiB(qint64 root)
{
    std::set<qint64> tree{root};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number || tree.count(pid))
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && tree.count(fields[1].toLongLong())) {
                tree.insert(pid);
                grew = true;
            }
        }
    }
    long total = 0;
    for (qint64 pid : tree)
        total += PssKiB(pid);
    return total / 1024;
}

} // namespace vxbench
