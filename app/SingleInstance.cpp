#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>

#include "platform/ForegroundWindow.h"

namespace {

constexpr char kRestoreRequest[] = "RESTORE\n";
constexpr char kRestoreAnswer[] = "OK\n";
constexpr int kConnectAttempts = 10;  // the running one may not listen yet right after its lock
constexpr int kConnectRetryPauseMs = 100;

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent), serverName_(lock_.SocketPath()) {
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::AcceptConnections);
}

SingleInstance::~SingleInstance() {
  server_.close();
}

SingleInstance::AcquireResult SingleInstance::Acquire() {
  if (const AcquireResult acquired = lock_.Acquire(); acquired != AcquireResult::Taken)
    return acquired;
  // Holding the lock, any socket of that name is a leftover of a crashed instance.
  QLocalServer::removeServer(serverName_);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  server_.listen(serverName_);  // without it we still run; later starts just find nobody
  return AcquireResult::Taken;
}

bool SingleInstance::SignalRunningInstance() {
  QLocalSocket socket;
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    socket.connectToServer(serverName_);
    if (socket.waitForConnected(kInstanceSignalTimeoutMs)) break;
    socket.abort();
    QThread::msleep(kConnectRetryPauseMs);
  }
  if (socket.state() != QLocalSocket::ConnectedState) return false;
  // This start has the front of the desktop; the running one may take it over.
  platform::AllowOthersToComeForward();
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

void SingleInstance::AcceptConnections() {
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
