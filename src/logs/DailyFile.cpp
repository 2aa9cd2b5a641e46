#include "logs/DailyFile.h"

#include <QDir>
#include <QFile>

namespace Logs {

namespace {

bool TryAppend(const QString& path, QByteArrayView bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    const qint64 before = file.size();
    const bool written = file.write(bytes.data(), bytes.size()) == bytes.size();
    // flush() reports a full disk that write() only buffered. What did fit of a failed entry is
    // cut off again, so the next entry does not start in the middle of a torn line.
    if (file.flush() && written)
        return true;
    file.resize(before);
    return false;
}

}  // namespace

bool AppendToFile(const QString& folder, const QString& fileName, const QByteArrayView bytes) {
    const QString path = QDir(folder).filePath(fileName);
    if (TryAppend(path, bytes))
        return true;
    if (QDir(folder).exists())
        return false;
    const QDir folderDir(folder);
    QDir parent(folderDir.absolutePath());
    if (!parent.cdUp() || !parent.mkdir(folderDir.dirName()))
        return false;
    return TryAppend(path, bytes);
}

QString DateStamp(const QDateTime& t) {
    return t.date().toString(QStringLiteral("yyyyMMdd"));
}

QByteArray DateText(const QDateTime& t) {
    return t.date().toString(QStringLiteral("MM-dd-yyyy")).toLatin1();
}

QByteArray TimeText(const QDateTime& t) {
    return t.time().toString(QStringLiteral("HH:mm:ss")).toLatin1();
}

}  // namespace Logs
