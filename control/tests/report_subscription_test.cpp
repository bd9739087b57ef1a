// The level report subscription on a real engine's report block (no
// outputs needed).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/io/report.hpp"
#include "control/engine_commands.hpp"
#include "platform/core/sync.hpp"

using namespace morvink;
using namespace morvink::audio;
using namespace std::chrono_literals;

namespace {

class Collect final : public Channel {
 public:
  bool send(const json::Value& m) override {
    if (auto g = got.lock(); g.ok()) g->get().push_back(m);
    return accept.load();
  }
  size_t count() {
    auto g = got.lock();
    return g.ok() ? g->get().size() : 0;
  }
  json::Value last() {
    auto g = got.lock();
    return g.ok() && !g->get().empty() ? g->get().back() : json::Value();
  }
  // Waits (up to two seconds, for a busy machine) until `n` reports came.
  size_t wait_for(size_t n) {
    for (auto end = std::chrono::steady_clock::now() + 2s; count() < n && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(5ms);
    return count();
  }
  Guarded<std::vector<json::Value>> got;
  std::atomic<bool> accept{true};
};

TEST(Reports, NewerSubscriptionRetiresTheOlder) {
  auto state = new_audio_state(new_audio_engine());
  auto first = std::make_shared<Collect>(), second = std::make_shared<Collect>();
  ASSERT_TRUE(audio_subscribe(*state, first).ok());
  ASSERT_EQ(first->wait_for(1), 1u);  // the first pass always sends
  ASSERT_TRUE(audio_subscribe(*state, second).ok());
  EXPECT_EQ(state->report_generation->load(), 2u);
  auto& deck = (*state->engine->lock())->report->decks[0];
  for (int i = 1; i <= 6; ++i) {  // something changes every period
    deck.position.store(i * 0.5);
    std::this_thread::sleep_for(40ms);
  }
  EXPECT_EQ(first->count(), 1u);
  EXPECT_GE(second->count(), 4u);
  state->report_generation->fetch_add(1);  // as a release does
}

TEST(Reports, OnlyChangesAreSentAndPeaksResetWhenRead) {
  auto state = new_audio_state(new_audio_engine());
  auto ch = std::make_shared<Collect>();
  auto block = (*state->engine->lock())->report;
  ASSERT_TRUE(audio_subscribe(*state, ch).ok());
  EXPECT_EQ(ch->wait_for(1), 1u);
  EXPECT_EQ(ch->last().dump(),
            R"({"decks":[{"position":0.0,"seq":0,"ended_seq":0,"peak":0.0,"pre_peak":0.0},)"
            R"({"position":0.0,"seq":0,"ended_seq":0,"peak":0.0,"pre_peak":0.0}],"master_peak":0.0})");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ch->count(), 1u);  // quiet: nothing more
  // The status snapshot never takes a peak.
  ReportBlock::raise(block->decks[1].peak, 0.5f);
  ReportBlock::raise(block->master_peak, 0.25f);
  {
    auto e = state->engine->lock();
    (void)audio_status_snapshot(**e);
  }
  // The peaks, then (they fell back to 0 when read) one more change.
  ASSERT_EQ(ch->wait_for(3), 3u);
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(ch->count(), 3u);
  json::Value r = ch->got.lock()->get()[1];
  EXPECT_EQ(r.find("master_peak")->as_double(), 0.25);
  EXPECT_EQ(r.find("decks")->as_array()[1].find("peak")->as_double(), 0.5);
  EXPECT_EQ(ch->last().find("master_peak")->as_double(), 0.0);
  EXPECT_EQ(block->master_peak.load(), 0.0f);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ch->count(), 3u);
  // A channel that no longer delivers ends the thread.
  ch->accept = false;
  block->decks[0].seq.store(7);
  std::this_thread::sleep_for(60ms);
  size_t n = ch->count();
  block->decks[0].seq.store(8);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ch->count(), n);
  state->report_generation->fetch_add(1);
}

TEST(Reports, PoisonedEngineLockStartsNothing) {
  auto state = new_audio_state(new_audio_engine());
  state->engine->set_poisoned(true);
  auto s = audio_subscribe(*state, std::make_shared<Collect>());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), kPoisonedLock);
  EXPECT_EQ(state->report_generation->load(), 0u);
}

}  // namespace
