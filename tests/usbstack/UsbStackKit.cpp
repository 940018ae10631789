#include "UsbStackKit.h"

#include "emulator/ControlClient.h"

void UsbStackTest::SetUp() {
  WindowTest::SetUp();
  Scenario("[]");
  // Every program runs under ztemu-usb, whose control socket ztemu asks.
  kit.launcher = {processkit::ZtemuUsb(), QStringLiteral("--control"), kit.BenchSocket(),
                  kit.ScenarioFile(), QStringLiteral("--")};
  // These tests prove what udev's events alone bring about: the device lists' backstop, which
  // would find the trackers by itself, is off.
  kit.env.insert(QStringLiteral("ZTLOADER_HOTPLUG_BACKSTOP"), QStringLiteral("off"));
}

void UsbStackTest::Scenario(const QByteArray& devices) {
  ASSERT_TRUE(kit.WriteScenario(devices));
}

ProcessRun UsbStackTest::Finish(QProcess& p, int timeoutMs) {
  const processkit::Output output = kit.Finish(p, timeoutMs);
  EXPECT_NE(p.state(), QProcess::Running) << p.program().toStdString() << " did not end";
  return {output.Exit, QString::fromUtf8(output.Out), QString::fromUtf8(output.Err)};
}

ProcessRun UsbStackTest::Run(const QString& program, const QStringList& args, int timeoutMs) {
  return Finish(Start(program, args), timeoutMs);
}

std::map<std::string, nlohmann::json> UsbStackTest::Trackers() {
  std::map<std::string, nlohmann::json> trackers;
  ztemu::ControlExchange reply;
  std::string error;
  if (!ztemu::AskBench(kit.BenchSocket().toStdString(), R"({"command": "list"})", reply, error)) {
    return trackers;
  }
  const nlohmann::json line = nlohmann::json::parse(reply.Line, nullptr, false);
  if (!line.is_object() || !line.contains("devices")) return trackers;
  for (const nlohmann::json& d : line["devices"]) trackers[d.value("serial", "")] = d;
  return trackers;
}
