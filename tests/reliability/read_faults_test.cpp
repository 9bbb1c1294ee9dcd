// A byte source that fails, or delivers short, at each of its calls in turn, over whole host
// sessions.
//
// During the open: the open succeeds or fails, never anything else, and leaves nothing
// allocated. A short delivery of index entries (or of an index header) fails it; a short
// refill of the chunk reader's buffer is no error at all and changes nothing the session
// sees; a short block of header chunk data ("strh", "strf", "strn", INFO, JUNK) or of the MP3
// probe is not an error of its own, though what it leaves out may still make the stream
// unusable.
//
// During the packets: a failed or short payload read fails that ReadPacket (with the
// source's code, or E_FAIL) with the packet released, the next call delivers the same packet
// and from there on everything matches a clean session; a failed read-ahead hint changes
// nothing; a failed DivX header read delivers the chunk whole.
//
// Through the read-ahead source, faults planted below it: the session is the plain one, call
// for call of the host; a short delivery below changes nothing at all, and a failure fails at
// most the one step that met it, which its retry mends.

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "reliability/host_session.h"

namespace reliability {
namespace {

constexpr ULONG kReaderBuffer = 2048;  // what a chunk reader refill asks for
// Every call in turn up to this many calls of a phase; beyond, calls at an even stride, first
// and last included, so that a long file costs seconds, not minutes (every faulted run reads
// the whole file again). The test files stay below it.
constexpr size_t kMaxCallsTried = 400;

// The calls of a phase that get a fault.
std::vector<size_t> CallsToTry(size_t count) {
  std::vector<size_t> chosen;
  if (count <= kMaxCallsTried) {
    for (size_t n = 0; n < count; ++n) chosen.push_back(n);
    return chosen;
  }
  for (size_t k = 0; k < kMaxCallsTried; ++k) {
    chosen.push_back(k * (count - 1) / (kMaxCallsTried - 1));
  }
  return chosen;
}

struct Tried {
  long openFailures = 0;
  long openShort = 0;
  long opensThatFailed = 0;
  long shortIndexReads = 0;  // of the short ones: index entries, refills, the rest
  long shortRefills = 0;
  long shortOther = 0;
  long packetFailures = 0;
  long packetShort = 0;
};

// The faults worth trying at one call: a failure always, a short delivery when the clean
// call delivered anything (half of it, so that a refill still gets bytes).
std::vector<Fault> FaultsAt(Phase phase, size_t n, const refhost::ReadCall& clean) {
  std::vector<Fault> faults{Fault{Fault::kReadFailure, phase, static_cast<long>(n)}};
  if (clean.delivered > 0) {
    faults.push_back(Fault{Fault::kShortRead, phase, static_cast<long>(n), clean.delivered / 2});
  }
  return faults;
}

void CheckOpenFaults(const TestFile& file, const Session& clean, Tried& tried) {
  const std::vector<std::string> cleanTexts = clean.Texts();
  const auto regions = IndexRegions(file);
  const std::vector<refhost::ReadCall>& calls = clean.calls[static_cast<int>(Phase::kOpen)];
  for (const size_t n : CallsToTry(calls.size())) {
    const refhost::ReadCall& call = calls[n];
    for (const Fault& fault : FaultsAt(Phase::kOpen, n, call)) {
      const bool isShort = fault.kind == Fault::kShortRead;
      SCOPED_TRACE(::testing::Message() << "open call " << n << " at " << call.position << " of "
                                        << call.requested << (isShort ? " short" : " failing"));
      const Session s = RunSession(file, fault);
      ++(isShort ? tried.openShort : tried.openFailures);
      ASSERT_TRUE(s.faultMet);
      EXPECT_TRUE(s.openResult == S_OK || s.openResult == E_FAIL) << s.openResult;
      EXPECT_EQ(s.leakedBlocks, 0);
      EXPECT_EQ(s.livePackets, 0);
      EXPECT_TRUE(s.lockFreeAfterOpen);
      // Whatever the open made of the file, a packet holds what its index entry names.
      EXPECT_EQ(s.packetMismatches, 0);
      if (s.openResult == S_OK) {
        EXPECT_TRUE(s.packetsEnded);
      } else {
        ++tried.opensThatFailed;
      }
      if (isShort) {
        if (InRegions(regions, call.position)) {
          ++tried.shortIndexReads;
          EXPECT_EQ(s.openResult, E_FAIL) << "a short batch of index entries";
        } else if (call.requested == kReaderBuffer && fault.count > 0) {
          ++tried.shortRefills;
          EXPECT_EQ(s.Texts(), cleanTexts) << "a short refill";
        } else {
          ++tried.shortOther;
        }
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// What one call of a ReadPacket is, by its place among the calls that the ReadPacket made.
enum class CallRole { kHint, kDivxHeader, kPayload };

CallRole RoleOf(const Session& clean, size_t call, size_t& step) {
  const std::vector<refhost::ReadCall>& calls = clean.calls[static_cast<int>(Phase::kPackets)];
  for (step = 0; step < clean.steps.size(); ++step) {
    const Step& s = clean.steps[step];
    if (s.phase == Phase::kPackets && call >= s.firstCall && call < s.endCall) break;
  }
  if (calls[call].hint) return CallRole::kHint;
  // The payload read is a ReadPacket's last call; a read before it that is no hint is
  // the DivX header's.
  return call + 1 == clean.steps[step].endCall ? CallRole::kPayload : CallRole::kDivxHeader;
}

void CheckPacketFaults(const TestFile& file, const Session& clean, Tried& tried) {
  const std::vector<std::string> cleanTexts = clean.Texts();
  const std::vector<refhost::ReadCall>& calls = clean.calls[static_cast<int>(Phase::kPackets)];
  for (const size_t n : CallsToTry(calls.size())) {
    size_t step = 0;
    const CallRole role = RoleOf(clean, n, step);
    ASSERT_LT(step, clean.steps.size());
    const Step& cleanStep = clean.steps[step];
    for (const Fault& fault : FaultsAt(Phase::kPackets, n, calls[n])) {
      const bool isShort = fault.kind == Fault::kShortRead;
      SCOPED_TRACE(::testing::Message()
                   << "packet call " << n << " at " << calls[n].position << " of "
                   << calls[n].requested << (isShort ? " short" : " failing") << ", in "
                   << cleanStep.text);
      const Session s = RunSession(file, fault);
      ++(isShort ? tried.packetShort : tried.packetFailures);
      ASSERT_TRUE(s.faultMet);
      ASSERT_EQ(s.faultedIndex, step);
      EXPECT_EQ(s.leakedBlocks, 0);
      EXPECT_EQ(s.livePackets, 0);
      EXPECT_EQ(s.livePacketsAfterFault, 0);
      EXPECT_EQ(s.packetMismatches, 0);
      std::vector<std::string> expected = cleanTexts;
      switch (role) {
        case CallRole::kHint:
          EXPECT_EQ(s.faulted.text, cleanStep.text);
          break;
        case CallRole::kPayload:
          EXPECT_EQ(s.faulted.hr, isShort ? E_FAIL : kReadFault);
          EXPECT_TRUE(s.retried);
          break;
        case CallRole::kDivxHeader:
          // The chunk whole, header and all: its bytes are checked against the index above.
          ASSERT_EQ(s.faulted.hr, S_OK);
          ASSERT_TRUE(s.faulted.packet && cleanStep.packet);
          EXPECT_EQ(s.faulted.packet->track, cleanStep.packet->track);
          EXPECT_EQ(static_cast<ULONG>(s.faulted.packet->actual), s.faulted.packet->allocated);
          expected[step] = s.faulted.text;
          break;
      }
      EXPECT_EQ(s.Texts(), expected);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

void CheckEveryCall(const TestFile& file) {
  SCOPED_TRACE(file.name);
  const Session clean = RunSession(file);
  ASSERT_EQ(clean.openResult, S_OK);
  ASSERT_TRUE(clean.packetsEnded);
  ASSERT_EQ(clean.packetMismatches, 0);
  // Only the open and the packets read the source.
  EXPECT_TRUE(clean.calls[static_cast<int>(Phase::kTracks)].empty());
  EXPECT_TRUE(clean.calls[static_cast<int>(Phase::kProperties)].empty());

  Tried tried;
  CheckOpenFaults(file, clean, tried);
  CheckPacketFaults(file, clean, tried);
  const std::string line =
      file.name + ": read faults tried: open " + std::to_string(tried.openFailures) +
      " failed and " + std::to_string(tried.openShort) + " short (" +
      std::to_string(tried.shortIndexReads) + " of index entries, " +
      std::to_string(tried.shortRefills) + " refills, " + std::to_string(tried.shortOther) +
      " other; " + std::to_string(tried.opensThatFailed) + " of all failed it), packets " +
      std::to_string(tried.packetFailures) + " failed and " + std::to_string(tried.packetShort) +
      " short";
  std::cout << "[ reliability ] " << line << std::endl;
  ::testing::Test::RecordProperty(file.name + "_read_faults", line);
}

void CheckBelowReadAhead(const TestFile& file) {
  SCOPED_TRACE(file.name);
  const std::vector<std::string> plainTexts = RunSession(file).Texts();
  const Session clean = RunSession(file, Fault{}, SessionSource::kReadAhead);
  ASSERT_EQ(clean.openResult, S_OK);
  ASSERT_TRUE(clean.packetsEnded);
  ASSERT_EQ(clean.Texts(), plainTexts);
  for (const Phase phase : {Phase::kOpen, Phase::kPackets}) {
    const std::vector<refhost::ReadCall>& calls = clean.calls[static_cast<int>(phase)];
    for (const size_t n : CallsToTry(calls.size())) {
      for (const Fault& fault : FaultsAt(phase, n, calls[n])) {
        const bool isShort = fault.kind == Fault::kShortRead;
        SCOPED_TRACE(::testing::Message()
                     << PhaseName(phase) << " call " << n << " below, at " << calls[n].position
                     << (isShort ? " short" : " failing"));
        const Session s = RunSession(file, fault, SessionSource::kReadAhead);
        ASSERT_TRUE(s.faultMet);
        EXPECT_EQ(s.leakedBlocks, 0);
        EXPECT_EQ(s.livePackets, 0);
        EXPECT_EQ(s.packetMismatches, 0);
        std::vector<std::string> texts = s.Texts();
        if (isShort) {
          EXPECT_EQ(texts, plainTexts);
        } else if (phase == Phase::kOpen) {
          EXPECT_TRUE(s.openResult == S_OK || s.openResult == E_FAIL) << s.openResult;
          if (s.openResult == S_OK) {
            EXPECT_TRUE(s.packetsEnded);
          }
        } else {
          // The step that met the failure, retried or delivered whole, is checked against the
          // index above; every other step is the plain session's.
          ASSERT_LT(s.faultedIndex, texts.size());
          std::vector<std::string> expected = plainTexts;
          expected[s.faultedIndex] = texts[s.faultedIndex];
          EXPECT_EQ(texts, expected);
          EXPECT_TRUE(s.packetsEnded);
        }
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST(ReadFaults, BelowTheReadAheadSource) {
  for (const TestFile& file : BuiltFiles()) CheckBelowReadAhead(file);
  if (MediaFolderSet()) {
    for (const TestFile& file : MediaFiles()) CheckBelowReadAhead(file);
  }
}

TEST(ReadFaults, AtEachSourceCallOfBuiltFiles) {
  for (const TestFile& file : BuiltFiles()) CheckEveryCall(file);
}

TEST(ReadFaults, AtEachSourceCallOfFfmpegFiles) {
  if (!MediaFolderSet()) GTEST_SKIP() << "AVI_TEST_MEDIA is not set";
  const std::vector<TestFile> files = MediaFiles();
  ASSERT_FALSE(files.empty()) << "no .avi in AVI_TEST_MEDIA";
  for (const TestFile& file : files) CheckEveryCall(file);
}

}  // namespace
}  // namespace reliability
