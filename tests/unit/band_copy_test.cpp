// Bands made twice: a band that holds up the hand-on is copied by a thread
// that would otherwise wait, and the first of the two products finished is
// handed on. The scan's hooks name one band overdue and hold one of its two
// makers (the first one before it begins, the copy before it is handed
// over) until the other has handed its product over (or has begun its
// copy), so that each side comes first in turn on any machine; outcomes,
// values, summary and pass counts must be the literal scan's either way,
// with outcomes kept (each copy in room with outcomes) or values only
// (through a thread's scratch).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "../differential/scan_differential.h"

namespace {

using job::CopyEvent;

// The events of one band's two makers, and the hold of the one that is to
// come second.
class Race {
 public:
  Race(std::int64_t band, bool copy_first) : band_(band), copy_first_(copy_first) {
    hooks.overdue = [this](std::int64_t b) { return b == band_; };
    hooks.event = [this](std::int64_t b, CopyEvent e) {
      if (b == band_) Heard(e);
    };
  }
  job::BandCopyHooks hooks;
  std::optional<bool> first_used, copy_used;  // what each maker heard of its product

 private:
  void Heard(CopyEvent e) {
    std::unique_lock<std::mutex> hold(lock_);
    switch (e) {
      case CopyEvent::kFirstBegun:
        // Where the copy is to win, the first maker begins only once the
        // copy is handed over, so that its room holds no band yet.
        if (copy_first_) Await(hold, [&] { return copy_used.has_value(); });
        break;
      case CopyEvent::kCopyBegun: copy_begun_ = true; break;
      case CopyEvent::kFirstFinished:
        if (!copy_first_) Await(hold, [&] { return copy_begun_; });
        break;
      case CopyEvent::kCopyFinished:
        if (!copy_first_) Await(hold, [&] { return first_used.has_value(); });
        break;
      case CopyEvent::kFirstUsed: first_used = true; break;
      case CopyEvent::kFirstUnused: first_used = false; break;
      case CopyEvent::kCopyUsed: copy_used = true; break;
      case CopyEvent::kCopyUnused: copy_used = false; break;
    }
    changed_.notify_all();
  }
  // Waits for an event of the scan; should it never come, gives up after
  // 20 seconds, so that the checks fail instead of hanging.
  template <typename Until>
  void Await(std::unique_lock<std::mutex>& hold, const Until& until) {
    changed_.wait_for(hold, std::chrono::seconds(20), until);
  }
  std::int64_t band_;
  bool copy_first_;
  bool copy_begun_ = false;
  std::mutex lock_;
  std::condition_variable changed_;
};

TEST(BandCopies, EitherCopyOfABandMayComeFirstAndTheScanIsTheLiteralOne) {
  // A boundary region of mixed depth: on 4 threads some 30 bands.
  job::ScanRequest r;
  r.nx = 320, r.ny = 240, r.passes = 400, r.rmax = 4.0f;
  r.xmin = -0.8f, r.ymin = 0.4f;
  r.dx = job::GridSpacing(-0.8f, -0.4f, 320);
  r.dy = job::GridSpacing(0.4f, 0.8f, 240);
  const differential::Collected literal = differential::ScanLiteral(r);
  const differential::Summary want = differential::Summarise(r, literal.outcomes);
  const struct {
    std::int64_t band;
    bool copy_first;
    bool outcomes_kept;
  } cases[] = {{0, true, true}, {5, true, false}, {5, false, true}, {0, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "band " << c.band << (c.copy_first ? ", copy" : ", first maker")
                                    << " first, " << (c.outcomes_kept ? "outcomes" : "values"));
    Race race(c.band, c.copy_first);
    const job::ScanOptions options{.threads = 4, .lanes = true, .copy_hooks = &race.hooks};
    if (c.outcomes_kept) {
      EXPECT_EQ(differential::Difference(r, literal, differential::ScanFast(r, options)), "");
    } else {
      const differential::FinishedValues got = differential::ScanFastValues(r, options);
      EXPECT_TRUE(got.in_records && got.on_calling_thread);
      EXPECT_EQ(got.summary.values, want.values);
      EXPECT_TRUE(differential::SameReal(got.summary.minr, want.minr) &&
                  differential::SameReal(got.summary.maxr, want.maxr));
    }
    if (!differential::ScansHaveWorkers()) continue;  // one CPU: no band is made twice
    ASSERT_TRUE(race.first_used.has_value() && race.copy_used.has_value())
        << "the band was not made twice";
    EXPECT_EQ(*race.copy_used, c.copy_first);
    EXPECT_EQ(*race.first_used, !c.copy_first);
  }
}

}  // namespace
