/*
 * Items pass from callers to a single detached worker through one process-wide list guarded by a
 * mutex. analysis_queue appends items and starts the worker when the running flag is clear; the
 * worker takes one item per lock, then analyses and stores it with the lock released. The list and
 * the flag change under the same lock, which is what keeps an appended item from being left
 * without a worker. Progress goes out through emit_analysis_status along the way.
 */
#include "analysis/queue.hpp"

#include <chrono>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "analysis/job.hpp"
#include "library/records.hpp"
#include "platform/core/records.hpp"
#include "platform/core/sync.hpp"
#include "platform/core/threads.hpp"

namespace morvink::analysis {

namespace {

struct AnalysisQueue {
  std::deque<AnalysisItem> queued;
  bool worker_running = false;
};

Guarded<AnalysisQueue>& the_queue() {
  static Guarded<AnalysisQueue>& q = *new Guarded<AnalysisQueue>();  // detached workers may use it at exit
  return q;
}

bool paused(const AnalysisEnv& env) { return env.paused && env.paused->load(std::memory_order_relaxed); }

void analysis_worker(AnalysisEnv env) {
  set_current_thread_lowest_priority();
  for (;;) {
    while (paused(env)) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    AnalysisItem item;
    {
      // The empty check and the clearing of the flag share one lock. If they were split, a caller
      // could append in between, see a running worker and start none, and its item would sit there
      // until a later call.
      auto g = the_queue().lock();
      if (!g) return;
      AnalysisQueue& q = **g;
      if (q.queued.empty()) {
        q.worker_running = false;
        return;
      }
      item = std::move(q.queued.front());
      q.queued.pop_front();
    }
    emit_analysis_status(env, item.id, "working", 0.02f);
    // A placeholder error, since the result is assigned inside the try block and read after it.
    Result<json::Value> record = Err("");
    try {
      record = analyse_track(env, item);
    } catch (const std::exception& e) {  // out of memory on a huge song: this song fails, the queue goes on
      record = Err(e.what());
    }
    if (!record) {
      emit_analysis_status(env, item.id, "failed", 0.0f, record.error());
      continue;
    }
    // Storing needs both the library and the event sink; lacking either becomes an error status,
    // so the item still ends in "failed" or "done".
    Status stored = env.sources.library && env.events
                        ? library::store_analysis(*env.sources.library, *env.events, item.id, *record, 2)
                        : Status(Err("the music library is not open"));
    if (!stored)
      emit_analysis_status(env, item.id, "failed", 0.0f, stored.error());
    else
      emit_analysis_status(env, item.id, "done", 1.0f);
  }
}

}  // namespace

Result<AnalysisItem> decode_analysis_item(const json::Value& v) {
  AnalysisItem item;
  // These readers return an error text, and the empty text means success.
  auto text = [](std::string& slot) {
    return [&slot](const json::Value& x) -> std::string {
      auto r = args::to_string(x);
      if (!r) return r.error();
      slot = std::move(r).value();
      return {};
    };
  };
  std::string e = read_record(v, "Item", {{"id", true, text(item.id)}, {"source", true, text(item.source)}},
                              {.members_as_written = true, .fewer_elements = true});
  if (!e.empty()) return Err(e);
  return item;
}

void emit_analysis_status(const AnalysisEnv& env, std::string_view id, std::string_view status, float progress,
                          const std::optional<std::string>& message) {
  if (!env.events) return;
  json::Value payload = json::Value::object();
  payload.set("id", id);
  payload.set("status", status);
  payload.set("progress", json::json_f32(progress));
  payload.set("message", message ? json::Value(*message) : json::Value());
  // The worker calls this outside its own try block, where an escaping exception would terminate
  // the process.
  try {
    env.events->emit("analysis", payload);
  } catch (const std::exception&) {}  // an emission that fails is dropped
}

Status analysis_queue(const AnalysisEnv& env, std::vector<AnalysisItem> items) {
  {
    auto g = the_queue().lock();
    if (!g) return Err(g.error());
    AnalysisQueue& q = **g;
    for (AnalysisItem& item : items) {
      // Compares with waiting items only. The song being analysed has already left the list, so
      // its id can be queued again and is then analysed a second time.
      bool waiting = false;
      for (const AnalysisItem& w : q.queued)
        if (w.id == item.id) {
          waiting = true;
          break;
        }
      if (waiting) continue;
      // Sent before the push and under the lock, so the worker cannot report "working" for this
      // item ahead of its "waiting".
      emit_analysis_status(env, item.id, "waiting", 0.0f);
      q.queued.push_back(std::move(item));
    }
    if (q.worker_running) return {};
    // Set before the thread exists, so that another call arriving in the meantime does not start a
    // second worker.
    q.worker_running = true;
  }
  try {
    std::thread(analysis_worker, env).detach();
  } catch (const std::system_error&) {
    // The items stay queued; with the flag cleared the next call tries again.
    if (auto g = the_queue().lock()) (**g).worker_running = false;
    return Err("failed to spawn thread");
  }
  return {};
}

}  // namespace morvink::analysis
