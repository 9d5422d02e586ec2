/*
 * Turns SIGTERM and SIGINT into a callback on the GUI thread through a self-pipe: the handler only
 * writes a byte, and a socket notifier on the read end drains the pipe and calls onSignal_.
 */
#include "app/shell/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace velmor::shell {
namespace {

int gPipe[2] = {-1, -1};

void onTerminationSignal(int) {
  const char byte = 1;
  // The pipe is non-blocking: when it is full the write just fails, and the bytes already waiting
  // will still wake the notifier.
  [[maybe_unused]] ssize_t n = write(gPipe[1], &byte, 1);
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  // Without a pipe, no handlers are installed and notifier_ stays null, so the destructor does
  // nothing.
  if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    char buf[16];
    while (read(gPipe[0], buf, sizeof buf) > 0) {
    }
    onSignal_();
  });
  struct sigaction sa {};
  sa.sa_handler = onTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

TerminationSignals::~TerminationSignals() {
  if (!notifier_) return;
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  delete notifier_;
  close(gPipe[0]);
  close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
}

}  // namespace velmor::shell
