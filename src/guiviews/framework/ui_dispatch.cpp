/*
 * Carries work to the GUI thread through the attached dispatcher, or runs it in place when no
 * hand-over is needed. Latest-wins work waits in a map by key, where a newer function replaces the
 * one an already queued runner will pick up. Questions wait in a queue while a modal is open, and
 * closing the last modal posts a step that asks the next. Callers' functions are invoked with the
 * mutexes released, so they may call back into these classes.
 */
#include "guiviews/framework/ui_dispatch.h"

#include <exception>
#include <future>

namespace vk {
namespace {

class ThreadDelayRunner final : public DelayRunner {
 public:
  void runAfter(std::chrono::milliseconds delay, UIFn fn) override {
    // fn runs on the new thread, not the GUI thread, and must not throw: an exception leaving a
    // thread's function ends the process.
    std::thread([delay, fn = std::move(fn)] {
      std::this_thread::sleep_for(delay);
      fn();
    }).detach();
  }
};

}  // namespace

DelayRunner& threadDelayRunner() {
  // Never destroyed: detached threads may still use it while the process ends.
  static auto* runner = new ThreadDelayRunner;
  return *runner;
}

void latestUIUpdates::Post(const UIKey& key, UIFn fn, const Scheduler& scheduler) {
  if (!fn) return;
  std::shared_ptr<latestUIUpdate> entry;
  {
    std::lock_guard guard(mu_);
    auto it = pending_.find(key);
    if (it != pending_.end()) {
      // The runner already queued will pick this up, so the new function inherits the old one's
      // place in the queue.
      it->second->apply = std::move(fn);
      return;
    }
    entry = std::make_shared<latestUIUpdate>(latestUIUpdate{std::move(fn)});
    pending_.emplace(key, entry);
  }
  // Called after the lock is released, because a scheduler that runs the runner at once would lock
  // mu_ again.
  scheduler([this, key, entry] {
    UIFn apply;
    {
      std::lock_guard guard(mu_);
      auto it = pending_.find(key);
      // Cancelled by ApplyNow, or cancelled and posted again with a runner of its own.
      if (it == pending_.end() || it->second != entry) return;
      apply = std::move(it->second->apply);
      pending_.erase(it);
    }
    // The entry is already gone here, so a post for the same key from inside apply gets a new
    // runner.
    if (apply) apply();
  });
}

void latestUIUpdates::ApplyNow(const UIKey& key, const UIFn& fn) {
  {
    std::lock_guard guard(mu_);
    pending_.erase(key);
  }
  if (fn) fn();
}

std::size_t latestUIUpdates::pendingCount() const {
  std::lock_guard guard(mu_);
  return pending_.size();
}

void GUIDispatch::attachMainWindow(UIDispatcher& dispatcher) { dispatcher_.store(&dispatcher); }

void GUIDispatch::setGUIThread(std::thread::id id) { guiThreadID_.store(id); }

bool GUIDispatch::offGUIThread() const {
  const std::thread::id gui = guiThreadID_.load();
  // A default-constructed id means that no GUI thread has been recorded yet.
  return dispatcher_.load() != nullptr && gui != std::thread::id{} && gui != std::this_thread::get_id();
}

void GUIDispatch::runOnUI(UIFn fn) {
  if (!fn) return;
  if (offGUIThread()) {
    dispatcher_.load()->post(std::move(fn));
    return;
  }
  fn();
}

namespace {

// Hands a wrapper of fn to post and waits until it has run; an exception of fn reaches the
// waiting caller.
void postAndWait(const std::function<void(UIFn)>& post, const UIFn& fn) {
  // Shared with the wrapper, so the promise outlives set_value even when the waiting caller wakes
  // and returns first.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  post([fn, done] {
    try {
      fn();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  finished.get();
}

}  // namespace

void GUIDispatch::runOnUISync(const UIFn& fn) {
  if (!fn) return;
  if (!offGUIThread()) {
    fn();
    return;
  }
  postAndWait([this](UIFn wrapper) { dispatcher_.load()->post(std::move(wrapper)); }, fn);
}

void GUIDispatch::askOnUI(UIFn question) {
  if (!question) return;
  runOnUI([this, question = std::move(question)]() mutable { askWhenNoModal(std::move(question)); });
}

void GUIDispatch::askOnUISync(const UIFn& question) {
  if (!question) return;
  if (!offGUIThread()) {
    // Waiting here would block the very thread that has to show the question.
    question();
    return;
  }
  postAndWait([this](UIFn wrapper) { askOnUI(std::move(wrapper)); }, question);
}

void GUIDispatch::askWhenNoModal(UIFn question) {
  {
    std::lock_guard lock(questionsMu_);
    if (openModals_ > 0) {
      waitingQuestions_.push_back(std::move(question));
      return;
    }
  }
  question();
}

void GUIDispatch::askNextWaiting() {
  UIFn next;
  {
    std::lock_guard lock(questionsMu_);
    // Checked again because a modal may have opened since this step was posted; its closing posts
    // another one.
    if (openModals_ > 0 || waitingQuestions_.empty()) return;
    next = std::move(waitingQuestions_.front());
    waitingQuestions_.pop_front();
  }
  // Called without the lock, since a question that opens a modal leads to modalOpened, which takes
  // questionsMu_.
  next();
  // A question that decided to ask nothing leaves the line to the next one.
  bool more = false;
  {
    std::lock_guard lock(questionsMu_);
    more = openModals_ == 0 && !waitingQuestions_.empty();
  }
  // modalClosed may have posted a step for the same queue already. The surplus one does no harm:
  // it asks the next question in line or returns.
  if (more) postLater([this] { askNextWaiting(); });
}

void GUIDispatch::modalOpened() {
  std::lock_guard lock(questionsMu_);
  ++openModals_;
}

void GUIDispatch::modalClosed() {
  bool next = false;
  {
    std::lock_guard lock(questionsMu_);
    if (openModals_ > 0) --openModals_;
    next = openModals_ == 0 && !waitingQuestions_.empty();
  }
  // Posted, so the closed question's caller goes on before the next question opens.
  if (next) postLater([this] { askNextWaiting(); });
}

void GUIDispatch::postLater(UIFn fn) {
  if (UIDispatcher* dispatcher = dispatcher_.load()) {
    dispatcher->post(std::move(fn));
  } else {
    fn();
  }
}

void GUIDispatch::runLatestOnUI(const UIKey& key, UIFn fn) {
  if (!fn || guiExiting.load()) return;
  if (offGUIThread()) {
    latest_.Post(
        key,
        [this, fn = std::move(fn)] {
          // Tested again when the runner runs, so work queued before the exit began is dropped as
          // well.
          if (!guiExiting.load()) fn();
        },
        [this](UIFn runner) { runOnUI(std::move(runner)); });
    return;
  }
  latest_.ApplyNow(key, fn);
}

}  // namespace vk
