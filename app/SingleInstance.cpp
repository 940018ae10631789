#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>

#include "platform/ForegroundWindow.h"

namespace {

constexpr char kRestoreRequest[] = "RESTORE\n";
constexpr char kRestoreAnswer[] = "OK\n";
// "IMAGE " and the file's path in base64 (a path may hold any byte but zero, a line end too).
constexpr char kImageRequest[] = "IMAGE ";
constexpr char kImageLoadedAnswer[] = "LOADED\n";
constexpr char kImageRefusedAnswer[] = "BUILTIN\n";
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
  return Ask(kRestoreRequest) == kRestoreAnswer;
}

SingleInstance::ImageHandOver SingleInstance::HandOverImage(const QByteArray& absolutePath) {
  const QByteArray answer = Ask(kImageRequest + absolutePath.toBase64() + '\n');
  if (answer == kImageLoadedAnswer) return ImageHandOver::Loaded;
  if (answer == kImageRefusedAnswer) return ImageHandOver::KeptBuiltin;
  return ImageHandOver::NoAnswer;
}

QByteArray SingleInstance::Ask(const QByteArray& request) {
  QLocalSocket socket;
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    socket.connectToServer(serverName_);
    if (socket.waitForConnected(kInstanceSignalTimeoutMs)) break;
    socket.abort();
    QThread::msleep(kConnectRetryPauseMs);
  }
  if (socket.state() != QLocalSocket::ConnectedState) return {};
  // This start has the front of the desktop; the running one may take it over.
  platform::AllowOthersToComeForward();
  socket.write(request);
  socket.flush();
  const QDeadlineTimer deadline(kInstanceSignalTimeoutMs);
  QByteArray answer;
  while (!answer.contains('\n') && !deadline.hasExpired()) {
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(deadline.remainingTime())))
      break;
    answer += socket.readAll();
  }
  socket.disconnectFromServer();
  return answer;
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
      } else if (request.startsWith(kImageRequest) && request.endsWith('\n')) {
        const QByteArray path =
            QByteArray::fromBase64(request.mid(qsizetype(sizeof kImageRequest) - 1).chopped(1));
        emit RestoreRequested();
        const bool loaded = !path.isEmpty() && imageTaker_ && imageTaker_(path);
        socket->write(loaded ? kImageLoadedAnswer : kImageRefusedAnswer);
        socket->flush();
      }
      socket->disconnectFromServer();
    });
  }
}
