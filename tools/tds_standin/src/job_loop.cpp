/*
 * Drives a copy job in chunks up to each progress step. run_loop fires the faults due at the
 * start, then for each STATS step calls work on consecutive chunks, holds to the fault rate and
 * checks for interrupts. It then calls checkpoint, reports the percent and fires the faults that
 * have become due. plan_faults_of fills the plan per database, and nap sleeps in 50 ms slices,
 * checking for interrupts.
 */
#include "job_loop.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "backup_file.h"
#include "server.h"

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;

// Faults at a progress point fire once: those in (prev, percent], and at the
// start (prev < 0) those at 0 or below.
Outcome fire_faults(const LoopPlan& plan, JobContext& ctx, int percent, int prev, Errors& failure) {
  // Example: with prev 20 and percent 30, faults at 21 to 30 fire. At the start (prev -1, percent
  // 0), faults at 0 or below fire. Drops, restarts, errors and disk-full are checked in that
  // order, and the first one due ends the job. Pauses only delay it.
  auto due = [&](int p) { return p <= percent && (p > prev || (prev < 0 && p <= 0)); };
  for (const auto& d : plan.drops)
    if (due(d.percent)) {
      ctx.reply.drop();
      return Outcome::Dropped;
    }
  for (const auto& x : plan.restarts)
    if (due(x.percent)) {
      ctx.srv.request_restart(x.seconds);
      return Outcome::Dropped;
    }
  for (const auto& e : plan.errors)
    if (due(e.percent)) {
      failure = {plan.io_error};
      return Outcome::Failed;
    }
  if (plan.disk_full_at && due(*plan.disk_full_at)) {
    failure = {plan.disk_full};
    return Outcome::Failed;
  }
  for (const auto& p : plan.pauses)
    if (due(p.percent))
      if (Outcome o = nap(ctx.reply, p.seconds); o != Outcome::Ok) return o;
  return Outcome::Ok;
}

std::vector<int> progress_steps(int stats) {
  std::vector<int> steps;
  // Example: stats 30 gives 30, 60, 90, 100.
  for (int p = stats; p < 100; p += stats) steps.push_back(p);
  steps.push_back(100);
  return steps;
}

size_t chunk_size(const LoopPlan& plan) {
  if (plan.rate == 0) return plan.max_chunk;
  // About an eighth of a second of data, in whole blocks, clamped between one block and max_chunk.
  // Example: 8 MiB/s gives 1 MiB, clamped to 256 KiB; 100000 B/s gives 0 blocks, raised to 64 KiB.
  return size_t(std::clamp<uint64_t>(plan.rate / 8 / kBlockSize * kBlockSize, kBlockSize, plan.max_chunk));
}

}  // namespace

void plan_faults_of(LoopPlan& plan, const Faults& faults, const std::string& db) {
  plan.rate = faults.rate_for(db);
  plan.pauses = faults.at(faults.pauses, db);
  plan.drops = faults.at(faults.drops, db);
  plan.errors = faults.at(faults.errors, db);
  plan.restarts = faults.at(faults.restarts, db);
}

Outcome nap(JobReply& r, double seconds) {
  auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    if (Outcome o = r.interrupted(); o != Outcome::Ok) return o;
    auto left = std::chrono::duration<double>(until - Clock::now()).count();
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, 0.05)));
  }
  return r.interrupted();
}

Outcome run_loop(const LoopPlan& plan, JobContext& ctx, const std::function<Errors(uint64_t, size_t)>& work,
                 const std::function<Errors()>& checkpoint, Errors& failure) {
  JobReply& r = ctx.reply;
  if (Outcome o = fire_faults(plan, ctx, 0, -1, failure); o != Outcome::Ok) return o;
  const size_t chunk = chunk_size(plan);
  auto started = Clock::now();
  uint64_t pos = 0;
  int last_percent = 0;
  for (int percent : progress_steps(plan.stats)) {
    uint64_t target = plan.total * uint64_t(percent) / 100;
    // Rounded up to a block boundary and capped at the total. Example: total 1000000 at 50% gives
    // 500000, rounded to 524288.
    target = std::min(plan.total, (target + kBlockSize - 1) / kBlockSize * kBlockSize);
    while (pos < target) {
      size_t n = size_t(std::min<uint64_t>(chunk, target - pos));
      failure = work(pos, n);
      if (!failure.empty()) return Outcome::Failed;
      pos += n;
      if (plan.rate > 0) {
        // The time by which pos bytes may be done at this rate. If the job is ahead of that time,
        // it naps for the difference.
        double due = double(pos) / double(plan.rate);
        double spent = std::chrono::duration<double>(Clock::now() - started).count();
        if (due > spent)
          if (Outcome o = nap(r, due - spent); o != Outcome::Ok) return o;
      }
      if (Outcome o = r.interrupted(); o != Outcome::Ok) return o;
    }
    failure = checkpoint();
    if (!failure.empty()) return Outcome::Failed;
    // Reported only after checkpoint succeeded, so a percent means its writes have been drained.
    if (plan.progress_messages) result_message(r, {3211, 10, 1, fmt("%d percent processed.", percent)}, true);
    if (Outcome o = fire_faults(plan, ctx, percent, last_percent, failure); o != Outcome::Ok) return o;
    last_percent = percent;
    if (Outcome o = r.interrupted(); o != Outcome::Ok) return o;
  }
  return Outcome::Ok;
}

}  // namespace standin
