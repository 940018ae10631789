#include "SingleInstance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

namespace {

constexpr char kRestoreRequest[] = "RESTORE\n";
constexpr char kRestoreAnswer[] = "OK\n";
constexpr int kConnectAttempts = 10;  // the running one may not listen yet right after its lock
constexpr int kConnectRetryPauseMs = 100;

// Why a lock file cannot be made, in the system's words. QLockFile reports only "permission" or
// "unknown", so the creation is tried once more by hand; a file made by that try is removed.
QString CreationFailure(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(name.constData());
  } else if (errno == EEXIST) {
    fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  if (fd >= 0) return QStringLiteral("причина неизвестна");  // it could be made just now
  return QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

TSingleInstance::TSingleInstance(QObject* parent)
    : QObject(parent),
      serverName_(InstanceName()),
      lockPath_(InstanceLockPath()),
      lock_(lockPath_) {
  // A lock left by a crashed instance is taken over once its process is gone; a live holder
  // keeps it however long it runs.
  lock_.setStaleLockTime(0);
  connect(&server_, &QLocalServer::newConnection, this, &TSingleInstance::AcceptConnections);
}

TSingleInstance::~TSingleInstance() {
  server_.close();
  if (lock_.isLocked()) lock_.unlock();
}

TSingleInstance::TAcquire TSingleInstance::Acquire() {
  if (!lock_.tryLock(kInstanceLockWaitMs)) {
    if (lock_.error() == QLockFile::LockFailedError) return TAcquire::HeldByAnother;
    failureReason_ = CreationFailure(lockPath_);
    return TAcquire::Failed;
  }
  // Holding the lock, any socket of that name is a leftover of a crashed instance.
  QLocalServer::removeServer(serverName_);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  server_.listen(serverName_);  // without it we still run; later starts just find nobody
  return TAcquire::Taken;
}

bool TSingleInstance::SignalRunningInstance() {
  QLocalSocket socket;
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    socket.connectToServer(serverName_);
    if (socket.waitForConnected(kInstanceSignalTimeoutMs)) break;
    socket.abort();
    QThread::msleep(kConnectRetryPauseMs);
  }
  if (socket.state() != QLocalSocket::ConnectedState) return false;
  socket.write(kRestoreRequest);
  socket.flush();
  const QDeadlineTimer deadline(kInstanceSignalTimeoutMs);
  QByteArray answer;
  while (!answer.contains('\n') && !deadline.hasExpired()) {
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(deadline.remainingTime())))
      break;
    answer += socket.readAll();
  }
  socket.disconnectFromServer();
  return answer == kRestoreAnswer;
}

void TSingleInstance::AcceptConnections() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) return;
      const QByteArray request = socket->readLine();
      if (request == kRestoreRequest) {
        emit RestoreRequested();
        socket->write(kRestoreAnswer);
        socket->flush();
      }
      socket->disconnectFromServer();
    });
  }
}
