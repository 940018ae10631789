/*
 * Derives the per-user lock name and its file path in the temporary directory. It also reads who
 * holds the lock, through QLockFile's recorded information, without taking the lock.
 */
#include "InstanceLock.h"

#include <unistd.h>

#include <QDir>
#include <QLockFile>

QString InstanceName() {
  return QStringLiteral("%1-%2").arg(QString::fromLatin1(kInstanceMutexName)).arg(::getuid());
}

QString InstanceLockPath() {
  return QDir(QDir::tempPath()).filePath(InstanceName() + QStringLiteral(".lock"));
}

QString InstanceLockHolder() {
  QLockFile lock(InstanceLockPath());
  qint64 pid = 0;
  QString host;
  QString application;
  if (!lock.getLockInfo(&pid, &host, &application)) return QString();
  return application;
}
