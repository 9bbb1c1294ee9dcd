// One seed of the fuzz corpus: a file and the option bytes that go in front of it.
#pragma once

#include <string>
#include <vector>

#include "host_options.h"
#include "support/avi_builder.h"

namespace fuzzseeds {

struct Seed {
  std::string name;
  fixture::Bytes file;
  fuzzhost::HostOptions options;
};

// Files damaged the ways recordings break, with video chunks that start as their codecs'
// encoders write them, so that the repair's walk, resynchronisation and keyframe rules are
// reached; each behind options.
std::vector<Seed> DamagedSeeds(const fuzzhost::HostOptions& options);

}  // namespace fuzzseeds
