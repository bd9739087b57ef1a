// The beat that keeps a separation's events coming: the latest event again
// once a period while a step lasts, "paused" once, and nothing at all from
// a job that is no longer current.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "stems/job.hpp"

using namespace morvink;
using namespace morvink::stems;
using namespace std::chrono_literals;

namespace {

// "status progress" of every "stems" event.
class Sink : public EventSink {
 public:
  void emit(std::string_view name, const json::Value& payload) override {
    std::lock_guard<std::mutex> l(mu_);
    lines_.push_back(std::string(name) + " " + payload.find("status")->as_string() + " " +
                     payload.find("progress")->dump());
    cv_.notify_all();
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> l(mu_);
    return lines_;
  }
  // Waits (20 s at most) until `n` events came.
  bool wait_count(size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, 20s, [&] { return lines_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// Waits (20 s at most) until the beat's periods reach `n`.
bool periods_reach(const ProgressBeat& beat, uint64_t n) {
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if (beat.periods() >= n) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

}  // namespace

TEST(ProgressBeat, RepeatsTheLatestEventButNotAPause) {
  auto sink = std::make_shared<Sink>();
  ProgressBeat beat(
      StemsReporter(sink, 0, std::string("t")), [] { return true; }, 10ms);
  beat.send("preparing", 0.0f);
  ASSERT_TRUE(sink->wait_count(4)) << "no repeats";
  beat.send("working", 0.25f);
  const size_t at_working = sink->lines().size();
  ASSERT_TRUE(sink->wait_count(at_working + 3));
  beat.send("paused", 0.25f);
  const size_t at_pause = sink->lines().size();
  ASSERT_TRUE(periods_reach(beat, beat.periods() + 5));
  beat.end();
  beat.send("working", 0.5f);  // after the end: once, never again

  const auto lines = sink->lines();
  for (size_t i = 0; i < at_working - 1; ++i) EXPECT_EQ(lines[i], "stems preparing 0.0") << i;
  for (size_t i = at_working - 1; i + 1 < at_pause; ++i) EXPECT_EQ(lines[i], "stems working 0.25") << i;
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(at_pause) - 1, lines.end()),
            (std::vector<std::string>{"stems paused 0.25", "stems working 0.5"}));
}

TEST(ProgressBeat, AJobNoLongerCurrentSendsNothing) {
  auto sink = std::make_shared<Sink>();
  std::atomic<bool> current{true};
  ProgressBeat beat(
      StemsReporter(sink, 1, std::nullopt), [&] { return current.load(); }, 10ms);
  beat.send("downloading", 0.5f, std::string("80 MB"));
  ASSERT_TRUE(sink->wait_count(2)) << "no repeat of the download";
  current = false;
  const size_t before = sink->lines().size();
  ASSERT_TRUE(periods_reach(beat, beat.periods() + 5));
  beat.send("working", 0.0f);
  EXPECT_LE(sink->lines().size(), before + 1);  // at most the repeat that was on its way
  for (const auto& l : sink->lines()) EXPECT_EQ(l, "stems downloading 0.5");
}
