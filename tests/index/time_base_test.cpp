// Conversions between a stream's units and nanoseconds: IEEE double arithmetic in a fixed
// order on every target, truncation toward zero, and saturation at the 64-bit limits.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "harness/avi_test_files.h"
#include "index/time_base.h"

namespace {

using namespace avitest;

// Found by a search over scales above 2^31: the exact quotient is 13495554691995195, which
// the x87 unit's extended precision reaches; double arithmetic ends one below it.
constexpr uint32_t kScale = 3783408527u;
constexpr uint32_t kUnits = 28382;
constexpr uint32_t kRate = 7956746;
constexpr int64_t kDoubleAnswer = 13495554691995194;

TEST(TimeBase, UnitsBecomeNanosecondsInDoublePrecision) {
  EXPECT_EQ(UnitsToNanoseconds(kScale, kUnits, kRate), kDoubleAnswer);
  // The case only tells when wider arithmetic would answer otherwise.
  volatile long double scale = kScale;
  const long double wide = scale * kUnits * 1e9L / kRate;
  if (std::numeric_limits<long double>::digits > std::numeric_limits<double>::digits) {
    EXPECT_EQ(static_cast<int64_t>(wide), kDoubleAnswer + 1);
  }
}

TEST(TimeBase, DurationOfAFileUsesTheSameArithmetic) {
  // Samples of 1 byte: one chunk of kUnits bytes is kUnits units.
  const Bytes bytes = Avi({HeaderList(1, {StreamList(AudioHeader(1, kScale, kRate), Bytes())}),
                           Movi({Payload("00wb", 4)}),
                           fixture::Idx1({{"00wb", fixture::kAviifKeyframe, 4, kUnits}})});
  OpenedFile file = OpenBytes(bytes.Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(file.Avi().parsed.duration, static_cast<uint64_t>(kDoubleAnswer));
}

TEST(TimeBase, UnitsToNanosecondsTruncatesAndSaturates) {
  EXPECT_EQ(UnitsToNanoseconds(1, 250, 25), 10000000000);
  EXPECT_EQ(UnitsToNanoseconds(1, 1, 3), 333333333);
  EXPECT_EQ(UnitsToNanoseconds(1001, 1, 30000), 33366666);
  EXPECT_EQ(UnitsToNanoseconds(1, 0, 1), 0);
  EXPECT_EQ(UnitsToNanoseconds(0xFFFFFFFFu, 0xFFFFFFFFu, 1), INT64_MAX);
  // 10^9 ÷ 5^9 is 2^9, so these are exactly 2^63, which is out of range, and 2^62.
  EXPECT_EQ(UnitsToNanoseconds(1u << 31, 1u << 23, 1953125), INT64_MAX);
  EXPECT_EQ(UnitsToNanoseconds(1u << 31, 1u << 22, 1953125), int64_t{1} << 62);
}

TEST(TimeBase, TruncationGoesTowardZeroOnBothSides) {
  EXPECT_EQ(TruncateToInt64(2.9), 2);
  EXPECT_EQ(TruncateToInt64(-2.9), -2);
  EXPECT_EQ(TruncateToInt64(1e30), INT64_MAX);
  EXPECT_EQ(TruncateToInt64(-1e30), INT64_MIN);
  EXPECT_EQ(TruncateToInt64(-9223372036854775808.0), INT64_MIN);
}

TEST(TimeBase, NanosecondsBecomeUnitsTruncated) {
  EXPECT_EQ(NanosecondsToUnits(10000000000u, 25, 1), 250u);
  EXPECT_EQ(NanosecondsToUnits(39999999, 25, 1), 0u);
  EXPECT_EQ(NanosecondsToUnits(40000000, 25, 1), 1u);
  EXPECT_EQ(NanosecondsToUnits(1000000000, 30000, 1001), 29u);
  // Beyond 32 bits only the low 32 bits of the whole number remain: 5 × 10^18 units.
  EXPECT_EQ(NanosecondsToUnits(5000000000000000000u, 1000000000u, 1), 0x44F40000u);
}

}  // namespace
