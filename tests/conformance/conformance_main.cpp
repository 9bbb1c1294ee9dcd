// conformance_tests: for every file of the corpus (AVI_CONFORMANCE_DIR, made by
// make-corpus.sh), aviprobe (AVI_PROBE) against FFmpeg. One test per comparison and file,
// named Comparison.file, so that --gtest_filter picks either.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "conformance/comparisons.h"
#include "conformance/intended_differences.h"

namespace conformance {
namespace {

// One comparison bound to one corpus file. The file is borrowed, so it must outlive the test run.
class CorpusComparison : public testing::Test {
 public:
  using Body = void (*)(const CorpusFile&);
  CorpusComparison(Body body, const CorpusFile* file) : body_(body), file_(file) {}
  void TestBody() override { body_(*file_); }

 private:
  Body body_;
  const CorpusFile* file_;
};

// GoogleTest calls the factory later, from RUN_ALL_TESTS, and deletes the test it returns. The
// lambda therefore copies body and the file pointer instead of referring to this call's
// parameters.
void Register(const char* comparison, CorpusComparison::Body body, const CorpusFile* file) {
  testing::RegisterTest(comparison, file->Name().c_str(), nullptr, nullptr, __FILE__, __LINE__,
                        [=]() -> testing::Test* { return new CorpusComparison(body, file); });
}

}  // namespace
}  // namespace conformance

int main(int argc, char** argv) {
  using namespace conformance;
  testing::InitGoogleTest(&argc, argv);
  const Environment environment = ReadEnvironment();
  if (environment.corpusDir.empty() || environment.probePrefix.empty()) {
    std::fprintf(stderr,
                 "conformance_tests: set AVI_CONFORMANCE_DIR to the corpus folder "
                 "(tests/conformance/make-corpus.sh makes it) and AVI_PROBE to the command "
                 "that runs aviprobe\n");
    // 2 keeps a setup problem apart from failed tests, for which RUN_ALL_TESTS returns 1.
    return 2;
  }
  // Set before any CorpusFile is made or any comparison runs.
  SetEnvironment(environment);

  std::vector<std::string> names;
  try {
    names = CorpusNames(environment.corpusDir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "conformance_tests: %s\n", e.what());
    return 2;
  }
  std::printf("aviprobe: %s\ncorpus: %zu files in %s\nintended differences:\n",
              environment.probePrefix.c_str(), names.size(), environment.corpusDir.c_str());
  for (const IntendedDifference& d : kAllIntendedDifferences) {
    std::printf("  %s: %s\n", d.name, d.reason);
  }

  // The registered tests hold raw pointers into this list. Each file has its own allocation, so
  // its address stays the same when the vector grows.
  static std::vector<std::unique_ptr<CorpusFile>> files;
  for (const std::string& name : names) {
    files.push_back(std::make_unique<CorpusFile>(name));
    const CorpusFile* file = files.back().get();
    Register("Tracks", CompareTracks, file);
    Register("Packets", ComparePackets, file);
    Register("Segment", CompareSegment, file);
    Register("Tags", CompareTags, file);
    // A file without recorded seeks gets no Seek test at all, rather than a skipped one. The name
    // is appended without a separator, so corpusDir must already end in one.
    if (std::ifstream(environment.corpusDir + name + ".ffseek.json")) {
      Register("Seek", CompareSeeks, file);
    }
  }
  return RUN_ALL_TESTS();
}
