// One real server and two real programs: a session asked for, accepted by hand or by unattended
// password, its four channels at work, and its end on both sides.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>

#include "tests/capture/support/xvfb.h"
#include "tests/e2e/desktop.h"
#include "tests/server/support/server_process.h"
#include "tests/support/recording_proxy.h"

// Last: Xlib defines None and Status as macros.
#include <X11/Xlib.h>

namespace velmor::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Builds the dashed form of a device ID from its first three characters, the next three and the
// rest. For example, "123456789" becomes "123-456-789". The tests pass IDs to the bridge both
// dashed and bare, and expect either form to work.
std::string dashed(const std::string& id) {
  return id.substr(0, 3) + "-" + id.substr(3, 3) + "-" + id.substr(6);
}

// Opens a separate connection to the display just for this query. The position is read in
// root-window coordinates, which span the whole 3200-pixel-wide screen, so an x above 1920 means
// the pointer is on the second monitor.
std::pair<int, int> pointer(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  Window root, child;
  int rx = -1, ry = -1, wx, wy;
  unsigned mask;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  XCloseDisplay(d);
  return {rx, ry};
}

// Each test gets a fresh virtual display, a server process, an agent program drawing on that
// display and an operator program with no display, all torn down with the fixture.
class SessionE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The width 3200 is 1920 + 1280, so the two monitors set below sit side by side. The height
    // 1080 covers the taller first monitor.
    auto x = testing::Xvfb::start({.width = 3200, .height = 1080});
    ASSERT_TRUE(x) << x.errorText();
    xvfb = std::move(x).value();
    // The first monitor is at the origin and is 1920x1080; the second starts at x=1920 and is
    // 1280x1024. The monitor count, the pointer check and the switch test all rely on these
    // numbers.
    ASSERT_TRUE(xvfb->setMonitors({{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}));
    server = std::make_unique<testsupport::ServerProcess>(VELMOR_BIN_DIR);
    agent = std::make_unique<Desktop>(server->url(), xvfb->displayName());
    op = std::make_unique<Desktop>(server->url());
    // Both programs must be registered with the server before their device IDs are read and used.
    for (auto* d : {agent.get(), op.get()}) ASSERT_TRUE(d->waitConnected());
    agentId = agent->deviceId();
    opId = op->deviceId();
  }

  // The operator's side once the agent accepted: builds the session and waits for the agent's reports.
  void startOperatorAndWaitForControl() {
    // In the confirm path this response follows the agent's AcceptConnection; in the password path
    // the agent accepts by itself. Either way the operator session is started only after it
    // arrives.
    auto resp = op->bridge().waitEvent("connect:response", 20s);
    ASSERT_TRUE(resp);
    EXPECT_EQ((*resp)["accepted"], true);
    auto started = op->bridge().call("StartOperatorSession", {dashed(agentId)});
    ASSERT_TRUE(started.ok) << started.error;
    EXPECT_EQ(started.result, 0);
    // The first monitors report is the sign that the control channel is open. The count of 2
    // matches the fixture's layout, and there is no "current" field until SwitchMonitor is called.
    auto monitors = op->bridge().waitEvent("monitors:update", 30s);
    ASSERT_TRUE(monitors) << "control channel never opened";
    EXPECT_EQ((*monitors)["type"], "monitors");
    EXPECT_EQ((*monitors)["count"], 2);
    EXPECT_FALSE(monitors->contains("current"));
    // The agent's elevation report is expected shortly after the monitors report, within 5
    // seconds.
    auto elevation = op->bridge().waitEvent("agent:elevation", 5s);
    ASSERT_TRUE(elevation);
  }

  // Output is printed only for failed tests. The null checks cover a SetUp that returned at a
  // failed assertion before creating both programs.
  void TearDown() override {
    if (!HasFailure()) return;
    for (auto [name, d] : {std::pair{"agent", agent.get()}, std::pair{"operator", op.get()}}) {
      if (d) d->printOutput(name);
    }
  }

  std::unique_ptr<testing::Xvfb> xvfb;
  std::unique_ptr<testsupport::ServerProcess> server;
  std::unique_ptr<Desktop> agent;
  std::unique_ptr<Desktop> op;
  std::string agentId;
  std::string opId;
};

// Full confirm-mode flow: request, manual accept, system info, a remote command, monitor switch
// and pointer move, two-way chat with history, and an end started by the agent.
TEST_F(SessionE2E, ConfirmedSessionCarriesControlInputChatAndCommandsAndEndsOnBothSides) {
  ASSERT_TRUE(op->bridge().call("Connect", {dashed(agentId), "confirm", ""}).ok);
  auto incoming = agent->bridge().waitEvent("incoming:request", 20s);
  ASSERT_TRUE(incoming);
  // The request names the operator by its bare ID and carries the mode, with no other fields.
  EXPECT_EQ(*incoming, (json{{"fromDeviceID", opId}, {"mode", "confirm"}}));
  auto accepted = agent->bridge().call("AcceptConnection", {opId});
  ASSERT_TRUE(accepted.ok) << accepted.error;
  startOperatorAndWaitForControl();

  // The system report can take a while to arrive; its text must contain the section marker.
  // GetRemoteSysinfo then reports the same OS.
  auto sysinfo = op->bridge().waitEvent("agent:sysinfo", 40s);
  ASSERT_TRUE(sysinfo);
  EXPECT_EQ((*sysinfo)["os"], "linux");
  EXPECT_NE((*sysinfo)["sysinfo"].get<std::string>().find("=== SISTEMA ==="), std::string::npos);
  EXPECT_EQ(op->bridge().call("GetRemoteSysinfo").result["os"], "linux");

  // The command writes to both stdout and stderr. The expected "hello\noops" shows both streams
  // land in one result, joined by a newline with no trailing one, while "error" stays empty.
  ASSERT_TRUE(op->bridge().call("SendRemoteCommand", {"exec-1", "sh", "echo hello; echo oops >&2"}).ok);
  auto result = op->bridge().waitEvent("agent:exec-result", 20s);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (json{{"execID", "exec-1"}, {"result", "hello\noops"}, {"error", ""}}));
  // The person at the agent sees what ran, and the agent's log names who asked.
  auto shown = agent->bridge().waitEvent("session:command", 5s);
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, (json{{"execID", "exec-1"},
                          {"shell", "sh"},
                          {"command", "echo hello; echo oops >&2"},
                          {"refused", false}}));
  // Scans the agent's output for a line holding both the quoted "remote command" and the
  // operator's ID.
  bool logged = false;
  for (const auto& line : agent->process().lines()) {
    logged |= line.find("\"remote command\"") != std::string::npos && line.find(opId) != std::string::npos;
  }
  EXPECT_TRUE(logged);

  // Input: the pointer lands on the second monitor after a switch.
  ASSERT_TRUE(op->bridge().call("SwitchMonitor", {1}).ok);
  // After a switch, the monitors report gains "current" with the chosen index.
  auto switched = op->bridge().waitEvent("monitors:update", 10s);
  ASSERT_TRUE(switched);
  EXPECT_EQ((*switched)["current"], 1);
  // Coordinates are fractions of the selected monitor. For x, 0.5 × 1280 = 640, plus the monitor's
  // x origin 1920, gives 2560. For y, 0.5 × 1024 = 512, with the origin at 0.
  ASSERT_TRUE(op->bridge().call("SendInputEvent", {R"({"type":"mousemove","x":0.5,"y":0.5})"}).ok);
  std::pair<int, int> at;
  // Input is applied asynchronously, so the pointer is polled up to 50 times at 100 ms, about 5
  // seconds, until it crosses onto the second monitor.
  for (int i = 0; i < 50; ++i) {
    at = pointer(xvfb->displayName());
    if (at.first > 1920) break;
    std::this_thread::sleep_for(100ms);
  }
  // A tolerance of 2 pixels allows for rounding in the fraction-to-pixel mapping.
  EXPECT_NEAR(at.first, 1920 + 640, 2);
  EXPECT_NEAR(at.second, 512, 2);

  ASSERT_TRUE(op->bridge().call("SendChatMessage", {"hi agent"}).ok);
  auto chat = agent->bridge().waitEvent("chat:message", 10s);
  ASSERT_TRUE(chat);
  EXPECT_EQ((*chat)["text"], "hi agent");
  EXPECT_EQ((*chat)["fromDeviceID"], opId);
  ASSERT_TRUE(agent->bridge().call("SendChatMessage", {"hi operator"}).ok);
  // The operator first receives its own message back as a chat event; only the next event is the
  // agent's reply.
  ASSERT_TRUE(op->bridge().waitEvent("chat:message", 10s));  // its own
  auto reply = op->bridge().waitEvent("chat:message", 10s);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["text"], "hi operator");
  EXPECT_EQ((*reply)["fromDeviceID"], agentId);
  // Each side's history of the conversation holds both directions, oldest first.
  for (auto [side, peer] : {std::pair{op.get(), dashed(agentId)}, std::pair{agent.get(), opId}}) {
    auto history = side->bridge().call("GetChatHistory", {peer, 100});
    ASSERT_TRUE(history.ok) << history.error;
    ASSERT_EQ(history.result.size(), 2u) << history.result.dump();
    EXPECT_EQ(history.result[0]["text"], "hi agent");
    EXPECT_EQ(history.result[1]["text"], "hi operator");
  }

  // The agent ends the session. After the operator is told, a command must fail with exactly "no
  // active session", and the operator's stats count this one outgoing session.
  agent->bridge().call("EndSession");
  auto ended = op->bridge().waitEvent("session:ended", 20s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(op->bridge().call("SendRemoteCommand", {"exec-2", "sh", "true"}).error, "no active session");
  auto stats = op->bridge().call("GetUserStats");
  EXPECT_EQ(stats.result["sessionOutgoing"], 1);
}

TEST_F(SessionE2E, UnattendedPasswordAcceptsWithoutAskingAndRefusesWrongOrEmpty) {
  ASSERT_TRUE(agent->bridge().call("SetUnattendedPassword", {"open sesame"}).ok);

  // Both attempts must be refused with the same reason, and each gets its own response event.
  for (const char* wrong : {"nope", ""}) {
    ASSERT_TRUE(op->bridge().call("Connect", {agentId, "password", wrong}).ok);
    auto resp = op->bridge().waitEvent("connect:response", 20s);
    ASSERT_TRUE(resp);
    EXPECT_EQ(*resp, (json{{"fromDeviceID", agentId}, {"accepted", false}, {"reason", "wrong_password"}}));
  }

  ASSERT_TRUE(op->bridge().call("Connect", {agentId, "password", "open sesame"}).ok);
  // With the right password the agent starts the session by itself and reports the operator's ID
  // and its own role.
  auto started = agent->bridge().waitEvent("session:started", 20s);
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, (json{{"peerDeviceID", opId}, {"role", "agent"}}));
  startOperatorAndWaitForControl();
  // No incoming request was ever shown at the agent, so nobody was asked.
  EXPECT_FALSE(agent->bridge().sawEvent("incoming:request"));

  op->bridge().call("EndSession");
  ASSERT_TRUE(agent->bridge().waitEvent("session:ended", 20s));
}

// The unattended password goes on the session's own encrypted channel: neither the server nor
// anyone reading what passes through it sees it, right or wrong.
TEST_F(SessionE2E, TheUnattendedPasswordNeverPassesThroughTheServer) {
  // Traffic from the two programs below goes through this proxy to the real server, which records
  // it.
  RecordingProxy proxy(server->port());
  const std::string viaProxy = "http://127.0.0.1:" + std::to_string(proxy.port());
  // These two programs connect only through the proxy; the fixture's agent and operator never pass
  // through it.
  Desktop watchedAgent(viaProxy, xvfb->displayName());
  Desktop watchedOp(viaProxy);
  for (auto* d : {&watchedAgent, &watchedOp}) ASSERT_TRUE(d->waitConnected());
  const std::string target = watchedAgent.deviceId();
  const std::string right = "sesame-through-the-wire";
  const std::string wrong = "guess-through-the-wire";
  ASSERT_TRUE(watchedAgent.bridge().call("SetUnattendedPassword", {right}).ok);

  // The wrong password is tried first, then the right one, so both travel while the recording
  // runs.
  ASSERT_TRUE(watchedOp.bridge().call("Connect", {target, "password", wrong}).ok);
  auto refused = watchedOp.bridge().waitEvent("connect:response", 30s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (json{{"fromDeviceID", target}, {"accepted", false}, {"reason", "wrong_password"}}));

  ASSERT_TRUE(watchedOp.bridge().call("Connect", {target, "password", right}).ok);
  auto accepted = watchedOp.bridge().waitEvent("connect:response", 30s);
  ASSERT_TRUE(accepted);
  EXPECT_EQ((*accepted)["accepted"], true);
  ASSERT_TRUE(watchedAgent.bridge().waitEvent("session:started", 20s));
  watchedOp.bridge().call("EndSession");
  ASSERT_TRUE(watchedAgent.bridge().waitEvent("session:ended", 20s));

  const std::string wire = proxy.recorded();
  // The recording is plain text: the requests themselves are in it.
  EXPECT_NE(wire.find(R"("mode":"password")"), std::string::npos);
  EXPECT_EQ(wire.find(right), std::string::npos) << "the right password crossed the server";
  EXPECT_EQ(wire.find(wrong), std::string::npos) << "the wrong password crossed the server";
  // The server's own log must not hold either password either.
  for (const auto& line : server->logLines()) {
    EXPECT_EQ(line.find(right), std::string::npos) << line;
    EXPECT_EQ(line.find(wrong), std::string::npos) << line;
  }
}

// Reads the whole file and joins its std::hash with its byte length, for example "<hash>:3145739".
// Two files compare equal when the content hashes and sizes match; this is a test comparison, not
// a cryptographic digest. A file that cannot be read gives the digest of empty content.
std::string fileDigest(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return std::to_string(std::hash<std::string>{}(bytes)) + ":" + std::to_string(bytes.size());
}

// An upload lands in the agent's Downloads folder by itself, intact, and a second one of the same
// name does not replace the first.
TEST_F(SessionE2E, UploadsLandInTheAgentsDownloadsIntactAndNeverReplaceAFile) {
  ASSERT_TRUE(agent->bridge().call("SetUnattendedPassword", {"open sesame"}).ok);
  ASSERT_TRUE(op->bridge().call("Connect", {agentId, "password", "open sesame"}).ok);
  startOperatorAndWaitForControl();

  const auto upload = op->home() / "report.bin";
  {
    std::ofstream out(upload, std::ios::binary);
    // The fixed seed 7 makes the content repeatable. The size (3 << 20) + 11 = 3,145,739 bytes is
    // 3 MiB plus 11 bytes, so it is not a round size.
    std::mt19937 rng(7);
    for (int i = 0; i < (3 << 20) + 11; ++i) out.put(static_cast<char>(rng()));
  }
  const auto downloads = agent->home() / "Downloads";
  // The same file is sent twice. The first copy keeps its name, and the second gets " (1)" before
  // the extension, so nothing is overwritten.
  for (const char* name : {"report.bin", "report (1).bin"}) {
    auto id = op->bridge().call("SendFile", {upload.string()});
    ASSERT_TRUE(id.ok) << id.error;
    auto received = agent->bridge().waitEvent("file:received", 20s);
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, (downloads / name).string());
    // Each side reports progress as a series of file events. Events are skipped until one is
    // "done" or "error".
    for (Desktop* side : {op.get(), agent.get()}) {
      std::optional<json> end;
      // If 60 seconds pass with no event, waitEvent returns empty, the loop ends with `end` unset,
      // and the assertion below fails.
      while (auto ev = side->bridge().waitEvent("file:event", 60s)) {
        if ((*ev)["kind"] == "done" || (*ev)["kind"] == "error") {
          end = ev;
          break;
        }
      }
      ASSERT_TRUE(end);
      EXPECT_EQ((*end)["kind"], "done") << end->dump();
    }
    // Compares the received file against the source byte for byte, by hash and size.
    EXPECT_EQ(fileDigest(downloads / name), fileDigest(upload)) << name;
  }
  op->bridge().call("EndSession");
  ASSERT_TRUE(agent->bridge().waitEvent("session:ended", 20s));
}

// The server names the sender of everything it relays; a device outside the session that knows the
// agent's ID can neither end the session nor answer the agent's video offer.
TEST_F(SessionE2E, SignalsFromADeviceOutsideTheSessionChangeNothing) {
  ASSERT_TRUE(agent->bridge().call("SetUnattendedPassword", {"open sesame"}).ok);
  ASSERT_TRUE(op->bridge().call("Connect", {agentId, "password", "open sesame"}).ok);
  ASSERT_TRUE(agent->bridge().waitEvent("session:started", 20s));
  startOperatorAndWaitForControl();

  // A third program that takes no part in the session but knows the agent's ID.
  Desktop intruder(server->url());
  ASSERT_TRUE(intruder.waitConnected());
  // An operator session of its own towards the agent, ended at once: that sends the agent "disconnect".
  ASSERT_TRUE(intruder.bridge().call("StartOperatorSession", {dashed(agentId)}).ok);
  intruder.bridge().call("EndSession");
  // Sends the agent a video answer it never asked this device for.
  ASSERT_TRUE(intruder.bridge()
                  .call("SendWebRTCVideoSignal", {"answer", agentId, R"({"type":"answer","sdp":"v=0\r\n"})"})
                  .ok);
  const std::string strangeOffer = R"({"type":"offer","sdp":"v=0"})";
  // Sends the operator an offer with a recognisable body, so the check below can tell it apart
  // from the agent's real offers.
  ASSERT_TRUE(intruder.bridge().call("SendWebRTCVideoSignal", {"offer", opId, strangeOffer}).ok);

  // Waiting 3 seconds with no end event shows the stranger's disconnect was ignored.
  EXPECT_FALSE(agent->bridge().waitEvent("session:ended", 3s)) << "a stranger's disconnect ended the session";
  // Takes every offer that arrives until 500 ms pass with none; none may be the stranger's.
  while (auto offer = op->bridge().waitEvent("webrtc:video:offer", 500ms)) {
    EXPECT_NE(*offer, strangeOffer) << "a stranger's video offer reached the operator's page";
  }
  // The session still carries commands after the stranger's signals.
  ASSERT_TRUE(op->bridge().call("SendRemoteCommand", {"exec-1", "sh", "echo still here"}).ok);
  auto result = op->bridge().waitEvent("agent:exec-result", 20s);
  ASSERT_TRUE(result) << "the session no longer carries commands";
  EXPECT_EQ((*result)["result"], "still here");
  // The agent's log must show no attempt to handle a video signal, so the stranger's answer never
  // reached the streamer.
  for (const auto& line : agent->process().lines()) {
    EXPECT_EQ(line.find("handle video signal"), std::string::npos)
        << "the stranger's answer reached the streamer: " << line;
  }

  op->bridge().call("EndSession");
  ASSERT_TRUE(agent->bridge().waitEvent("session:ended", 20s));
}

// An agent whose screen cannot be opened never says "accepted": the operator leaves the connecting
// screen with the cause, and the agent's log has it.
TEST_F(SessionE2E, AnAgentThatCannotOpenItsDisplayTellsTheOperatorWhy) {
  // This program is registered with the server but has a display that cannot be opened.
  Desktop blind(server->url(), ":97");  // no X server answers there
  ASSERT_TRUE(blind.waitConnected());
  const std::string blindId = blind.deviceId();
  ASSERT_TRUE(blind.bridge().call("SetUnattendedPassword", {"open sesame"}).ok);

  ASSERT_TRUE(op->bridge().call("Connect", {dashed(blindId), "confirm", ""}).ok);
  ASSERT_TRUE(blind.bridge().waitEvent("incoming:request", 20s));
  // Accepting fails, and the error text mentions the display.
  auto accepted = blind.bridge().call("AcceptConnection", {opId});
  EXPECT_FALSE(accepted.ok);
  EXPECT_NE(accepted.error.find("display"), std::string::npos) << accepted.error;

  auto ended = op->bridge().waitEvent("session:ended", 20s);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(ended->is_object()) << ended->dump();
  // The operator's end event carries, as its reason, exactly the error the agent's accept call
  // returned.
  EXPECT_EQ((*ended)["reason"], accepted.error);
  EXPECT_FALSE(op->bridge().sawEvent("connect:response")) << "the operator was told \"accepted\"";

  // Unattended: nobody is asked, the operator is told all the same.
  ASSERT_TRUE(op->bridge().call("Connect", {blindId, "password", "open sesame"}).ok);
  auto again = op->bridge().waitEvent("session:ended", 20s);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *ended);
  EXPECT_FALSE(op->bridge().sawEvent("connect:response"));

  // Counts error lines about starting the agent session: exactly 2, one for each attempt.
  int logged = 0;
  for (const auto& line : blind.process().lines()) {
    logged +=
        line.find("start agent session") != std::string::npos && line.find("ERROR") != std::string::npos;
  }
  EXPECT_EQ(logged, 2);
}

// A command that leaves a process behind takes none of the program's sockets: once the program
// exits, its bridge port is free again even while the command's process lives on.
TEST_F(SessionE2E, ACommandThatOutlivesTheProgramLeavesItsPortFree) {
  ASSERT_TRUE(agent->bridge().call("SetUnattendedPassword", {"open sesame"}).ok);
  ASSERT_TRUE(op->bridge().call("Connect", {agentId, "password", "open sesame"}).ok);
  startOperatorAndWaitForControl();
  // The shell puts sleep in the background with all three streams redirected and prints its PID
  // from $!, so the command's result is that PID.
  ASSERT_TRUE(op->bridge()
                  .call("SendRemoteCommand", {"bg", "sh", "sleep 120 >/dev/null 2>&1 </dev/null & echo $!"})
                  .ok);
  auto result = op->bridge().waitEvent("agent:exec-result", 20s);
  ASSERT_TRUE(result);
  const int orphan = std::stoi((*result)["result"].get<std::string>());
  // Signal 0 sends nothing and only checks that the process exists.
  ASSERT_EQ(::kill(orphan, 0), 0) << "the command's process is not running";

  // The agent's data directory holds bridge.json, which records the port the bridge listens on.
  const int port = json::parse(std::ifstream(agent->dataDir() / "bridge.json"))["port"].get<int>();
  agent->stop();
  // Binding the same loopback port succeeds only if no live socket still holds it, including one
  // inherited by the orphan.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // TIME_WAIT is not "bound"
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const int bound = ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // errno is saved before close and kill can overwrite it.
  const int bindErr = errno;
  ::close(probe);
  ::kill(orphan, SIGKILL);
  EXPECT_EQ(bound, 0) << "port " << port << " still bound: " << std::strerror(bindErr);
}

// Elevation through a stand-in for pkexec that grants (runs the program) or declines (exits 126):
// a refusal reaches the operator at once; a grant ends the old program only once the elevated one
// has taken over the device's registration.
TEST_F(SessionE2E, ElevationIsConfirmedByTheElevatedInstanceAndAFailureIsReported) {
  // A temporary directory, put first on PATH, holds a script named pkexec.
  TempDir bin;
  {
    // If a file named "decline" sits next to the script, it exits 126. Otherwise it writes its PID
    // and execs its arguments, so the elevated program keeps that PID.
    std::ofstream script(bin / "pkexec");
    script << "#!/bin/sh\n"
           << "[ -f \"$(dirname \"$0\")/decline\" ] && exit 126\n"
           << "echo $$ > \"$(dirname \"$0\")/elevated.pid\"\n"
           << "exec \"$@\"\n";
  }
  // owner_all makes the script executable by its owner.
  std::filesystem::permissions(bin / "pkexec", std::filesystem::perms::owner_all);
  // Creating "decline" makes the first elevation request fail.
  std::ofstream(bin / "decline").put('\n');
  Desktop elevating(server->url(), xvfb->displayName(),
                    {{"PATH", bin.path().string() + ":" + std::string(std::getenv("PATH"))}});
  ASSERT_TRUE(elevating.waitConnected());
  const std::string id = elevating.deviceId();
  ASSERT_TRUE(elevating.bridge().call("SetUnattendedPassword", {"open sesame"}).ok);
  // The steps of startOperatorAndWaitForControl are repeated here because that helper targets the
  // fixture's agent, not this program.
  ASSERT_TRUE(op->bridge().call("Connect", {id, "password", "open sesame"}).ok);
  ASSERT_TRUE(op->bridge().waitEvent("connect:response", 20s));
  ASSERT_TRUE(op->bridge().call("StartOperatorSession", {id}).ok);
  ASSERT_TRUE(op->bridge().waitEvent("monitors:update", 30s)) << "control channel never opened";

  ASSERT_TRUE(op->bridge().call("RequestElevation").ok);
  auto failed = op->bridge().waitEvent("agent:elevation-failed", 20s);
  ASSERT_TRUE(failed);
  // The refusal reaches the operator with the script's exit status in the text, and the program
  // keeps running.
  EXPECT_EQ(*failed, (json{{"error", "elevation was not granted (pkexec exit status 126)"}}));
  EXPECT_TRUE(elevating.process().running());

  // With "decline" removed, the second request is granted.
  std::filesystem::remove(bin / "decline");
  ASSERT_TRUE(op->bridge().call("RequestElevation").ok);
  // Polls up to 300 times at 100 ms, about 30 seconds, for the old instance to exit.
  for (int i = 0; i < 300 && elevating.process().running(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(elevating.process().running()) << "the old instance was not ended by the new one";
  std::string pidText;
  std::ifstream(bin / "elevated.pid") >> pidText;
  ASSERT_FALSE(pidText.empty()) << "the elevated instance never started";
  const int elevatedPid = std::stoi(pidText);
  if (HasFailure()) elevating.printOutput("elevating");
  // The new instance is the same device, reachable by the operator.
  auto bridge = BridgeClient::fromDataDir(elevating.dataDir());
  EXPECT_EQ(bridge->call("GetDeviceID").result, id);
  // The old instance must have exited with status 0.
  EXPECT_EQ(elevating.process().stop(), 0) << "the old instance did not end cleanly";
  // A new confirm request reaches the elevated instance's bridge, showing it took over the
  // device's registration.
  ASSERT_TRUE(op->bridge().call("Connect", {id, "confirm", ""}).ok);
  EXPECT_TRUE(bridge->waitEvent("incoming:request", 20s));
  ::kill(elevatedPid, SIGTERM);
}

}  // namespace
}  // namespace velmor::test
