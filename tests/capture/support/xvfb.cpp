/*
 * Runs a private Xvfb process and rearranges its RandR monitors for capture tests. start spawns
 * Xvfb with -displayfd pointing at a pipe, reads back the display number, and returns an Xvfb that
 * owns the process id; the destructor stops the process. setMonitors and switchOffAllMonitors each
 * open a short-lived connection, change the layout and then check the result through
 * activeMonitors, which opens yet another connection, so what they confirm is what a new client
 * sees.
 */
#include "tests/capture/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#undef Status  // Xlib's macro would rename velmor::Status below

// Passed to posix_spawnp so Xvfb inherits the test's environment.
extern char** environ;

namespace velmor::testing {
namespace {

// Reads the display number Xvfb writes once it listens; empty when it exits first or times out.
std::string readDisplayNumber(int fd, std::chrono::milliseconds limit) {
  // Collects reads until a newline arrives. It gives empty on timeout, on a poll error, or on end
  // of file, which comes when Xvfb exits and no write end stays open.
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char buf[32];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return {};
    text.append(buf, static_cast<size_t>(n));
  }
  return text.substr(0, text.find('\n'));
}

// Sends SIGTERM and polls for up to 100 × 50 ms = 5 s, then sends SIGKILL and waits without a
// limit, so the child is reaped.
void stopProcess(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Lets every early return close the connection.
struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Deletes only monitors that are not automatic, that is, those declared through XRRSetMonitor, and
// keeps the ones RandR derives from outputs. Running it first makes setMonitors replace the layout
// instead of adding to it.
void deleteDeclaredMonitors(Display* d) {
  const Window root = DefaultRootWindow(d);
  int n = 0;
  if (XRRMonitorInfo* old = XRRGetMonitors(d, root, False, &n)) {
    for (int i = 0; i < n; ++i) {
      if (!old[i].automatic) XRRDeleteMonitor(d, root, old[i].name);
    }
    XRRFreeMonitors(old);
  }
}

}  // namespace

Result<std::unique_ptr<Xvfb>> Xvfb::start(const Options& o) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of Xvfb, except for the fd 3 copy made below.
  if (pipe2(fds, O_CLOEXEC) != 0) return Error{"xvfb: pipe failed"};
  if (fds[1] == 3) {
    // dup2(3, 3) would keep close-on-exec set: move the write end out of the way first.
    const int moved = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    close(fds[1]);
    fds[1] = moved;
  }
  // The child sees the write end as fd 3; dup2 onto it clears close-on-exec for that copy only.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  // Xvfb's standard input and output go to /dev/null, which keeps its messages out of the test
  // output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  const std::string screen =
      std::to_string(o.width) + "x" + std::to_string(o.height) + "x" + std::to_string(o.depth);
  // -displayfd 3 makes Xvfb pick a free display number and write it to fd 3. -noreset keeps the
  // server from resetting when its last client disconnects, which setMonitors and activeMonitors
  // do after each call.
  std::vector<std::string> args = {"Xvfb",       "-displayfd", "3",         "-screen", "0",       screen,
                                   "+extension", "RANDR",      "-nolisten", "tcp",     "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end is closed before reading, so end of file shows up if Xvfb
  // dies.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return Error{"xvfb: cannot start Xvfb"};
  }
  const std::string number = readDisplayNumber(fds[0], std::chrono::seconds(20));
  close(fds[0]);
  if (number.empty()) {
    stopProcess(pid);
    return Error{"xvfb: server did not start"};
  }
  // Xvfb writes only the number, e.g. 5, so the display name becomes ":5".
  return std::unique_ptr<Xvfb>(new Xvfb(pid, ":" + number));
}

Xvfb::~Xvfb() {
  stopProcess(pid_);
}

Status Xvfb::setMonitors(const std::vector<ScreenRect>& monitors) {
  DisplayPtr d(XOpenDisplay(displayName_.c_str()));
  if (!d) return Error{"xvfb: cannot open " + displayName_};
  const Window root = DefaultRootWindow(d.get());

  deleteDeclaredMonitors(d.get());
  XRRScreenResources* res = XRRGetScreenResources(d.get(), root);
  if (!res || res->noutput < 1) {
    if (res) XRRFreeScreenResources(res);
    return Error{"xvfb: no RandR output"};
  }
  for (size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    // Only the first monitor gets one output slot, which is filled with the first RandR output;
    // the others are declared with no outputs.
    XRRMonitorInfo* info = XRRAllocateMonitor(d.get(), i == 0 ? 1 : 0);
    info->name = XInternAtom(d.get(), ("VELMOR-" + std::to_string(i)).c_str(), False);
    info->x = m.x;
    info->y = m.y;
    info->width = m.width;
    info->height = m.height;
    // The physical size assumes 96 dpi: 1920 pixels give 1920 × 25.4 / 96 = 508 mm.
    info->mwidth = static_cast<int>(std::lround(m.width * 25.4 / 96));
    info->mheight = static_cast<int>(std::lround(m.height * 25.4 / 96));
    if (i == 0) info->outputs[0] = res->outputs[0];
    XRRSetMonitor(d.get(), root, info);
    XRRFreeMonitors(info);
  }
  XRRFreeScreenResources(res);
  XSync(d.get(), False);

  auto active = activeMonitors();
  if (!active) return active.error();
  std::vector<ScreenRect> expected;
  for (const auto& m : monitors) {
    // Only rectangles with a positive size are expected back, and they must come in the same order
    // as they were set.
    if (m.width > 0 && m.height > 0) expected.push_back(m);
  }
  if (*active != expected) return Error{"xvfb: RandR does not report the monitors that were set"};
  return {};
}

Status Xvfb::switchOffAllMonitors() {
  DisplayPtr d(XOpenDisplay(displayName_.c_str()));
  if (!d) return Error{"xvfb: cannot open " + displayName_};
  deleteDeclaredMonitors(d.get());
  XRRScreenResources* res = XRRGetScreenResources(d.get(), DefaultRootWindow(d.get()));
  if (!res) return Error{"xvfb: no RandR resources"};
  for (int i = 0; i < res->ncrtc; ++i) {
    // Sets every CRTC to mode None with no outputs, switching it off.
    XRRSetCrtcConfig(d.get(), res, res->crtcs[i], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
  }
  XRRFreeScreenResources(res);
  XSync(d.get(), False);
  auto active = activeMonitors();
  if (!active) return active.error();
  if (!active->empty()) return Error{"xvfb: monitors still active"};
  return {};
}

Result<std::vector<ScreenRect>> Xvfb::activeMonitors() const {
  DisplayPtr d(XOpenDisplay(displayName_.c_str()));
  if (!d) return Error{"xvfb: cannot open " + displayName_};
  int n = 0;
  // True asks for active monitors only, in the order the server reports them.
  XRRMonitorInfo* info = XRRGetMonitors(d.get(), DefaultRootWindow(d.get()), True, &n);
  std::vector<ScreenRect> out;
  for (int i = 0; i < n; ++i) out.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
  if (info) XRRFreeMonitors(info);
  return out;
}

}  // namespace velmor::testing
