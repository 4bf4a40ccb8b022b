// Running a command: the run's output budget, and list and test over
// several archives, one after another or on --jobs threads.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "frontends/tool/commands.h"
#include "frontends/tool/messages.h"
#include "frontends/tool/records.h"

namespace brimle::tool {

namespace {
// How often the count of archives done is looked at while waiting.
constexpr auto kCountInterval = std::chrono::milliseconds(100);
}  // namespace

Tally forEachArchive(Run& run, ArchiveWork work) {
  const std::vector<std::string>& archives = run.settings.operands;
  Tally total;
  auto add = [&total](const Tally& t) {
    total.status = worse(total.status, t.status);
    total.members += t.members;
    total.failed += t.failed;
  };
  const size_t threads = std::min<size_t>(run.settings.jobs, archives.size());
  if (threads <= 1) {
    for (size_t i = 0; i < archives.size(); ++i) {
      Out out(true, &run.progress);
      add(work(run, archives[i], i, out));
    }
    return total;
  }
  // Each thread takes the next archive and collects its texts; this thread
  // writes them out in the order of the arguments.  A thread that runs out
  // of memory marks its archive; no archive is taken after it, and the run
  // ends as out of memory once the threads are done.
  struct Slot {
    std::unique_ptr<Out> out;
    Tally tally;
    bool done = false;
    bool outOfMemory = false;
  };
  std::vector<Slot> slots(archives.size());
  std::mutex mutex;
  std::condition_variable ready;
  size_t next = 0;
  size_t finished = 0;  // archives whose work is over, in any order
  bool outOfMemory = false;
  const auto worker = [&] {
    for (;;) {
      size_t i = 0;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        if (next >= archives.size() || outOfMemory) return;
        i = next++;
      }
      std::unique_ptr<Out> out;
      Tally tally;
      bool failed = false;
      try {
        out = std::make_unique<Out>(false, nullptr);
        tally = work(run, archives[i], i, *out);
      } catch (const std::bad_alloc&) {
        if (out != nullptr) out->discard();
        out.reset();
        failed = true;
      }
      const std::lock_guard<std::mutex> lock(mutex);
      slots[i].out = std::move(out);
      slots[i].tally = tally;
      slots[i].done = true;
      slots[i].outOfMemory = failed;
      ++finished;
      if (failed) outOfMemory = true;
      ready.notify_all();
    }
  };
  // A thread the system refuses (a limit on processes) leaves the work to
  // those that started, or to this thread alone.
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (size_t t = 0; t < threads; ++t) {
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (pool.empty()) worker();
  // While this thread waits for the next archive in order, the progress line
  // (on a terminal) counts the archives done.
  Progress* progress = run.progress.enabled() ? &run.progress : nullptr;
  for (size_t i = 0; i < archives.size(); ++i) {
    std::unique_ptr<Out> out;
    {
      std::unique_lock<std::mutex> lock(mutex);
      const auto arrived = [&] { return slots[i].done || (outOfMemory && i >= next); };
      while (!arrived()) {
        if (progress == nullptr) {
          ready.wait(lock, arrived);
          break;
        }
        ready.wait_for(lock, kCountInterval, arrived);
        const size_t count = finished;
        lock.unlock();
        progress->archivesDone(count, archives.size());
        lock.lock();
      }
      if (!slots[i].done || slots[i].outOfMemory) break;
      out = std::move(slots[i].out);
      add(slots[i].tally);
    }
    if (progress != nullptr) progress->clear();
    out->flush();
  }
  for (std::thread& t : pool) t.join();
  if (outOfMemory) {
    // The archives behind the one that ran out are not written.
    for (Slot& slot : slots)
      if (slot.out != nullptr) slot.out->discard();
    throw std::bad_alloc();
  }
  return total;
}


uint64_t defaultOutputCap(uint64_t archiveSize) {
  const uint64_t scaled =
      archiveSize > UINT64_MAX / kDefaultOutputRatio ? UINT64_MAX : archiveSize * kDefaultOutputRatio;
  return std::max(kDefaultOutputFloor, scaled);
}

uint64_t Run::take(uint64_t want) {
  const uint64_t cap = settings.maxOutput;
  uint64_t used = used_.load(std::memory_order_relaxed);
  for (;;) {
    const uint64_t granted = std::min(want, cap - std::min(cap, used));
    if (granted == 0) return 0;
    if (used_.compare_exchange_weak(used, used + granted, std::memory_order_relaxed)) return granted;
  }
}

int runCommand(Run& run) {
  const Settings& s = run.settings;
  switch (s.command) {
    case Command::list:
    case Command::test: {
      const bool testing = s.command == Command::test;
      const Tally total = forEachArchive(run, testing ? testArchive : listArchive);
      if (testing && !s.json && !s.quiet && s.operands.size() > 1) {
        Out out(true, &run.progress);
        const std::string summary = say::plural(s.operands.size(), "archive", "archives") + ", " +
                                    say::plural(total.members, "member", "members") + ", " +
                                    std::to_string(total.failed) + " failed";
        out.data(say::line({say::words("total: "), say::words(summary)}));
      }
      return total.status;
    }
    case Command::extract: {
      Out out(true, &run.progress);
      return extractArchive(run, out);
    }
    case Command::cat: {
      Out out(true, nullptr);
      return catMembers(run, out);
    }
    case Command::none: break;
  }
  return kExitUsage;
}


}  // namespace brimle::tool
