// The loop backup and restore share: the bytes in chunks at a planned rate,
// "N percent processed." at each STATS step, and the faults due there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "faults.h"
#include "job_messages.h"
#include "jobs.h"

namespace standin {

constexpr size_t kReadChunk = 1 << 20;

// What one run of the loop does: the bytes, how progress is reported, and
// the faults that apply.
struct LoopPlan {
  uint64_t total = 0;
  int stats = 10;
  size_t max_chunk = kReadChunk;
  uint64_t rate = 0;  // bytes per second, 0: unlimited
  bool progress_messages = true;
  std::vector<Faults::AtPercent> pauses, drops, errors, restarts;
  std::optional<int> disk_full_at;
  SqlMessage io_error, disk_full;  // what the `error` and `disk-full` faults report
};

// The rate, pauses, drops, errors and restarts the faults give database db.
void plan_faults_of(LoopPlan& plan, const Faults& faults, const std::string& db);

// Sleeps in small steps; the reason to stop, or Ok.
Outcome nap(JobReply& r, double seconds);

// Runs work(pos, n) over [0, total) in chunks at the planned rate; at each
// STATS step runs checkpoint(), sends "N percent processed." and fires the
// faults due. On Failed, `failure` holds the error messages.
Outcome run_loop(const LoopPlan& plan, JobContext& ctx, const std::function<Errors(uint64_t, size_t)>& work,
                 const std::function<Errors()>& checkpoint, Errors& failure);

}  // namespace standin
