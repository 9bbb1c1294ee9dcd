// The job runner of a collection run: the files checked on worker threads, each on its own,
// their results handed back on the calling thread, in the order the files were found (or as
// they finish). A worker starts a file only while fewer than a few results per job wait to
// be handed back, so memory stays bounded per job whichever file is slow.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "aviprobe/collection_summary.h"

namespace aviprobe {

// A file's result as the calling thread hands it on: everything made from its JSON object on
// the worker, so that the delivering thread, which every file passes through, only writes and
// counts.
struct JobResult {
  std::string text;         // its line on standard output; empty when it is left out
  std::string csvRow;       // with --csv
  std::string cacheRecord;  // to append to --cache; empty when nothing is appended
  FileTally tally;
  bool leftOut = false;  // a file of a folder that is not AVI: counted only
  bool fromCache = false;
};

struct JobPlan {
  size_t count = 0;  // files, numbered from 0
  unsigned jobs = 1;
  bool ordered = true;
};

// work(i) runs on a worker thread; deliver(i, result), tick() and stop() on the calling
// thread: deliver for each result, tick at least five times a second, and stop to ask
// whether to start no more files (those in progress still finish and are delivered).
// False when it stopped before every file was checked.
bool RunJobs(const JobPlan& plan, const std::function<JobResult(size_t)>& work,
             const std::function<void(size_t, JobResult&&)>& deliver,
             const std::function<void()>& tick, const std::function<bool()>& stop);

}  // namespace aviprobe
