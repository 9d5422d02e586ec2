#include "app/internal/videostream/loop_thread.h"

#include <glib.h>

#include <mutex>

namespace velmor::videostream {

struct LoopThread::State {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::mutex mu;
  bool stopped = false;
  std::thread::id threadId;

  ~State() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
};

LoopThread::LoopThread() : state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_] {
    g_main_context_push_thread_default(state->context);
    g_main_loop_run(state->loop);
    g_main_context_pop_thread_default(state->context);
  });
  std::lock_guard lock(state_->mu);
  state_->threadId = thread_.get_id();
}

LoopThread::~LoopThread() {
  stop();
  if (thread_.joinable()) {
    if (onLoopThread()) {
      thread_.detach();  // destroyed by one of its own tasks: the loop has been told to quit
    } else {
      thread_.join();
    }
  }
}

void LoopThread::post(std::function<void()> task) {
  std::lock_guard lock(state_->mu);
  if (state_->stopped) return;
  struct Task {
    std::shared_ptr<State> state;
    std::function<void()> fn;
  };
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Task*>(data);
        bool run = false;
        {
          std::lock_guard lock(t->state->mu);
          run = !t->state->stopped;
        }
        if (run) t->fn();
        return G_SOURCE_REMOVE;
      },
      new Task{state_, std::move(task)}, [](gpointer data) { delete static_cast<Task*>(data); });
  g_source_attach(source, state_->context);
  g_source_unref(source);
}

void LoopThread::stop() {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->stopped) {
      state_->stopped = true;
      // Quitting from inside the loop also works when the thread has not reached g_main_loop_run yet.
      GSource* quit = g_idle_source_new();
      g_source_set_priority(quit, G_PRIORITY_HIGH);
      g_source_set_callback(
          quit,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          g_main_loop_ref(state_->loop),
          [](gpointer loop) { g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
      g_source_attach(quit, state_->context);
      g_source_unref(quit);
    }
  }
  if (thread_.joinable() && !onLoopThread()) thread_.join();
}

bool LoopThread::onLoopThread() const {
  return std::this_thread::get_id() == state_->threadId;
}

}  // namespace velmor::videostream
