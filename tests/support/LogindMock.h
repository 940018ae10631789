// logind as python-dbusmock's template plays it, on a system bus of the test's own: a
// dbus-daemon that the test starts, whose address a program under test takes from
// DBUS_SYSTEM_BUS_ADDRESS. The test asks the mock through sd-bus: the inhibitor locks it holds,
// and the signal that the machine is about to go down. Linux only; needs dbus-daemon and
// python3-dbusmock (scripts/install-deps).
#pragma once

#include <systemd/sd-bus.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <string>
#include <vector>

#include "tests/support/WaitUntil.h"

// One lock as logind lists it.
struct Inhibitor {
  std::string What, Who, Why, Mode;
};

// A dbus-daemon of the test's own with logind's mock on it, and a connection to ask the mock.
class LogindMock {
 public:
  // A bus and python's start on a loaded machine; nothing when they come sooner.
  static constexpr int kStartWaitMs = 30000;
  // How often the mock is asked while a test waits for a change in what it holds.
  static constexpr int kBusPollMs = 50;

  ~LogindMock() {
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    for (QProcess* process : {&mock_, &daemon_}) {
      process->kill();
      process->waitForFinished();
    }
  }

  // Empty when it runs; otherwise what went wrong.
  std::string Start() {
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(kStartWaitMs)) return "dbus-daemon does not start";
    QByteArray line;
    while (!line.contains('\n') && daemon_.waitForReadyRead(kStartWaitMs)) {
      line += daemon_.readAllStandardOutput();
    }
    address_ = line.trimmed().toStdString();
    if (address_.empty()) return "dbus-daemon gave no address";

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromStdString(address_));
    mock_.setProcessEnvironment(env);
    mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's python, where python3-dbusmock is; another python3 may come first on PATH.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStringLiteral("python3");
    mock_.start(python, {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                         QStringLiteral("--template"), QStringLiteral("logind")});
    if (!mock_.waitForStarted(kStartWaitMs)) return "python3 -m dbusmock does not start";

    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address_.c_str()) < 0 ||
        sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
      return "the test cannot reach its own bus";
    }
    const bool up =
        WaitUntil([&] { return LogindOnBus() || mock_.state() == QProcess::NotRunning; },
                  kStartWaitMs, kBusPollMs);
    if (!up || !LogindOnBus()) return "logind's mock did not come (python3-dbusmock installed?)";
    return {};
  }

  const std::string& Address() const { return address_; }

  std::vector<Inhibitor> Inhibitors() {
    std::vector<Inhibitor> list;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus_, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply,
                           "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "(ssssuu)") >= 0) {
      const char *what, *who, *why, *mode;
      uint32_t uid, pid;
      while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
        list.push_back({what, who, why, mode});
      }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return list;
  }

  // What logind sends when the machine is about to go down.
  bool PrepareForShutdown() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int result =
        sd_bus_call_method(bus_, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.DBus.Mock", "EmitSignal", &error, nullptr, "sssav",
                           "org.freedesktop.login1.Manager", "PrepareForShutdown", "b", 1, "b", 1);
    sd_bus_error_free(&error);
    return result >= 0;
  }

 private:
  bool LogindOnBus() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                           "org.freedesktop.login1") >= 0) {
      sd_bus_message_read(reply, "b", &owned);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return owned != 0;
  }

  QProcess daemon_;
  QProcess mock_;
  std::string address_;
  sd_bus* bus_ = nullptr;
};
