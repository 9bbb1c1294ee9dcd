// The typed views of the fixed records read back what the tests' fixture builder writes, field
// by field, each field a different value so that a wrong offset shows; a short wave format
// leaves the fields it lacks zero.

#include <gtest/gtest.h>

#include "format/avi_headers.h"
#include "format/fourcc.h"
#include "format/index_flags.h"
#include "format/legacy_index.h"
#include "format/open_dml_index.h"
#include "support/avi_builder.h"

namespace {

using fixture::Bytes;

// Each test fills a fixture struct, has the builder lay it out as bytes, passes these to a static
// Parse and compares the view's members with the literals put in. Parse for the stream header and
// the plain wave format also takes a size, which the tests vary to show what a short record
// yields; the other Parse calls take just a pointer, so the buffer must hold the whole record.
// Size checks are therefore assertions placed before the read. The tests share no state and can
// run in any order.
TEST(MainHeaderView, ReadsTheFieldsUpToTheStreamCount) {
  fixture::AvihFields fields;
  fields.microSecPerFrame = 40000;
  fields.maxBytesPerSec = 2;
  fields.paddingGranularity = 3;
  fields.flags = MainHeader::kHasIndex | MainHeader::kIsInterleaved;
  fields.totalFrames = 5;
  fields.initialFrames = 6;
  fields.streams = 7;
  const Bytes bytes = fixture::Avih(fields);
  ASSERT_EQ(bytes.size(), MainHeader::kSize);
  const MainHeader h = MainHeader::Parse(bytes.data());
  EXPECT_EQ(h.dwMicroSecPerFrame, 40000u);
  EXPECT_EQ(h.dwMaxBytesPerSec, 2u);
  EXPECT_EQ(h.dwPaddingGranularity, 3u);
  EXPECT_EQ(h.dwFlags, 0x110u);
  EXPECT_EQ(h.dwTotalFrames, 5u);
  EXPECT_EQ(h.dwInitialFrames, 6u);
  EXPECT_EQ(h.dwStreams, 7u);
}

TEST(StreamHeaderView, ReadsEveryFieldAndTheFrameOnlyWhenItIsThere) {
  fixture::StrhFields fields;
  fields.type = "auds";
  fields.handler = "abcd";
  fields.flags = 3;
  fields.priority = 4;
  fields.language = 5;
  fields.initialFrames = 6;
  fields.scale = 7;
  fields.rate = 8;
  fields.start = 9;
  fields.length = 10;
  fields.suggestedBufferSize = 11;
  fields.quality = 12;
  fields.sampleSize = 13;
  // The frame edges are signed 16-bit values, so two of them are negative: read as unsigned, -1
  // would come back as 65535 and -400 as 65136.
  fields.frame[0] = -1;
  fields.frame[1] = 2;
  fields.frame[2] = 300;
  fields.frame[3] = -400;
  const Bytes bytes = fixture::Strh(fields);
  ASSERT_EQ(bytes.size(), StreamHeader::kSize);
  const StreamHeader h = StreamHeader::Parse(bytes.data(), StreamHeader::kSize);
  EXPECT_EQ(h.fccType, FourCC("auds"));
  EXPECT_EQ(h.fccHandler, FourCC("abcd"));
  EXPECT_EQ(h.dwFlags, 3u);
  EXPECT_EQ(h.wPriority, 4u);
  EXPECT_EQ(h.wLanguage, 5u);
  EXPECT_EQ(h.dwInitialFrames, 6u);
  EXPECT_EQ(h.dwScale, 7u);
  EXPECT_EQ(h.dwRate, 8u);
  EXPECT_EQ(h.dwStart, 9u);
  EXPECT_EQ(h.dwLength, 10u);
  EXPECT_EQ(h.dwSuggestedBufferSize, 11u);
  EXPECT_EQ(h.dwQuality, 12u);
  EXPECT_EQ(h.dwSampleSize, 13u);
  EXPECT_EQ(h.rcFrame.left, -1);
  EXPECT_EQ(h.rcFrame.top, 2);
  EXPECT_EQ(h.rcFrame.right, 300);
  EXPECT_EQ(h.rcFrame.bottom, -400);

  // The buffer still holds all four edges, so a bottom of 0 instead of -400 proves that Parse goes
  // by the size it is given. dwSampleSize is the last field before the frame and must survive the
  // cut.
  const StreamHeader cut = StreamHeader::Parse(bytes.data(), StreamHeader::kSizeWithoutFrame);
  EXPECT_EQ(cut.dwSampleSize, 13u);
  EXPECT_EQ(cut.rcFrame.bottom, 0);
  // One byte below the shorter form, even the type reads as zero, although "auds" is there in the
  // buffer.
  EXPECT_EQ(StreamHeader::Parse(bytes.data(), StreamHeader::kSizeWithoutFrame - 1).fccType, 0u);
}

TEST(BitmapInfoHeaderView, ReadsEveryFieldWithItsSign) {
  fixture::BitmapInfoHeaderFields fields;
  fields.width = 320;
  // Height is signed, since a negative one marks a top-down bitmap; read as unsigned, -240 would
  // become 4294967056.
  fields.height = -240;
  fields.planes = 1;
  fields.bitCount = 12;
  fields.compression = "H264";
  fields.sizeImage = 7;
  fields.xPelsPerMeter = -8;
  fields.yPelsPerMeter = 9;
  fields.clrUsed = 10;
  fields.clrImportant = 11;
  fields.extra = Bytes{1, 2, 3};
  const Bytes bytes = fixture::BitmapInfoHeader(fields);
  const BitmapInfoHeader h = BitmapInfoHeader::Parse(bytes.data());
  // The stored size counts the bytes that follow the fixed header: 40 + 3 = 43.
  EXPECT_EQ(h.biSize, BitmapInfoHeader::kSize + 3);
  EXPECT_EQ(h.biWidth, 320);
  EXPECT_EQ(h.biHeight, -240);
  EXPECT_EQ(h.biPlanes, 1u);
  EXPECT_EQ(h.biBitCount, 12u);
  EXPECT_EQ(h.biCompression, FourCC("H264"));
  EXPECT_EQ(h.biSizeImage, 7u);
  EXPECT_EQ(h.biXPelsPerMeter, -8);
  EXPECT_EQ(h.biYPelsPerMeter, 9);
  EXPECT_EQ(h.biClrUsed, 10u);
  EXPECT_EQ(h.biClrImportant, 11u);
}

// Shared starting point of the wave format tests. The 12 extra bytes give cbSize a value that a
// form without that field cannot show by accident.
fixture::WaveFormatFields DistinctWaveFields() {
  fixture::WaveFormatFields f;
  f.formatTag = kWaveFormatMpegLayer3;
  f.channels = 2;
  f.samplesPerSec = 44100;
  f.avgBytesPerSec = 16000;
  f.blockAlign = 1152;
  f.bitsPerSample = 16;
  f.extra = Bytes().Zeros(12);
  return f;
}

TEST(WaveFormatView, ReadsAWaveFormatExAndLeavesZeroWhatAShortFormLacks) {
  const fixture::WaveFormatFields f = DistinctWaveFields();
  struct Form {
    Bytes bytes;
    uint32_t size;
    uint16_t bits;
    uint16_t cbSize;
  };
  // All three rows come from the same f, so a zero can only stem from the form. The full form is
  // 18 + 12 = 30 bytes; the 16-byte one ends after wBitsPerSample and so has no cbSize; the
  // 14-byte one ends after nBlockAlign and lacks both.
  const Form forms[] = {
      {fixture::WaveFormatEx(f), WaveFormatEx::kSize + 12, 16, 12},
      {fixture::PcmWaveFormat(f), WaveFormatEx::kPcmWaveFormatSize, 16, 0},
      {fixture::WaveFormat(f), WaveFormatEx::kWaveFormatSize, 0, 0},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.size);
    ASSERT_EQ(form.bytes.size(), form.size);
    const WaveFormatEx w = WaveFormatEx::Parse(form.bytes.data(), form.size);
    EXPECT_EQ(w.wFormatTag, kWaveFormatMpegLayer3);
    EXPECT_EQ(w.nChannels, 2u);
    EXPECT_EQ(w.nSamplesPerSec, 44100u);
    EXPECT_EQ(w.nAvgBytesPerSec, 16000u);
    EXPECT_EQ(w.nBlockAlign, 1152u);
    EXPECT_EQ(w.wBitsPerSample, form.bits);
    EXPECT_EQ(w.cbSize, form.cbSize);
  }
  const Bytes tooShort = fixture::WaveFormat(f).Truncate(WaveFormatEx::kWaveFormatSize - 1);
  EXPECT_EQ(WaveFormatEx::Parse(tooShort.data(), static_cast<uint32_t>(tooShort.size())).wFormatTag,
            0u);
}

TEST(WaveFormatView, ReadsTheSubFormatTagOfAnExtensibleFormat) {
  fixture::WaveFormatFields f = DistinctWaveFields();
  f.formatTag = kWaveFormatExtensible;
  // wValidBitsPerSample, dwChannelMask, then the SubFormat GUID, whose first two bytes are
  // the real tag.
  f.extra = Bytes().Le16(20).Le32(3).Le16(kWaveFormatPcm).Zeros(14);
  const Bytes bytes = fixture::WaveFormatEx(f);
  // The extra part is 2 + 4 + 2 + 14 = 22 bytes, which with the 18 of the plain format makes 40;
  // cbSize must report the same 22.
  ASSERT_EQ(bytes.size(), WaveFormatExtensible::kSize);
  const WaveFormatExtensible w = WaveFormatExtensible::Parse(bytes.data());
  EXPECT_EQ(w.format.wFormatTag, kWaveFormatExtensible);
  EXPECT_EQ(w.format.cbSize, 22u);
  EXPECT_EQ(w.wValidBitsPerSample, 20u);
  EXPECT_EQ(w.dwChannelMask, 3u);
  EXPECT_EQ(w.subFormatTag, kWaveFormatPcm);
}

TEST(IndexViews, ReadTheLegacyEntryAndItsFlags) {
  const Bytes chunk = fixture::Idx1(
      {{"01wb", kLegacyIndexKeyframe | kLegacyIndexNoTime, 0x12345678u, 0x9ABCDEF0u}});
  // Idx1 returns a whole chunk, so the first entry starts after 8 bytes, the four-character code
  // and the chunk size.
  const LegacyIndexEntry e = LegacyIndexEntry::Parse(chunk.data() + 8);
  EXPECT_EQ(e.ckid, FourCC("01wb"));
  EXPECT_EQ(e.dwFlags, kLegacyIndexKeyframe | kLegacyIndexNoTime);
  EXPECT_EQ(e.dwChunkOffset, 0x12345678u);
  EXPECT_EQ(e.dwChunkLength, 0x9ABCDEF0u);
}

TEST(IndexViews, ReadTheOpenDmlHeaderAndEntries) {
  fixture::SuperIndexFields super;
  super.chunkId = "00dc";
  super.entries = {{0x123456789Aull, 0x1000, 25}};
  const Bytes superBytes = fixture::SuperIndex(super);
  // Unlike the legacy chunk above, these bytes start with the index header itself, so nothing is
  // skipped; the entries follow at kSize.
  const OpenDmlIndexHeader superHeader = OpenDmlIndexHeader::Parse(superBytes.data());
  EXPECT_TRUE(superHeader.IsSuperIndex());
  EXPECT_FALSE(superHeader.IsStandardIndex());
  EXPECT_EQ(superHeader.nEntriesInUse, 1u);
  const SuperIndexEntry named =
      SuperIndexEntry::Parse(superBytes.data() + OpenDmlIndexHeader::kSize);
  EXPECT_EQ(named.qwOffset, 0x123456789Aull);
  EXPECT_EQ(named.dwSize, 0x1000u);
  EXPECT_EQ(named.dwDuration, 25u);

  fixture::StandardIndexFields standard;
  standard.chunkId = "00dc";
  // The lowest value that needs a 33rd bit: a view reading just the low half would return 0.
  standard.baseOffset = 0x100000000ull;
  standard.entries = {{16, 100, true}, {200, 0x7FFFFFFFu, false}};
  const Bytes bytes = fixture::StandardIndex(standard);
  const OpenDmlIndexHeader header = OpenDmlIndexHeader::Parse(bytes.data());
  EXPECT_TRUE(header.IsStandardIndex());
  EXPECT_EQ(header.nEntriesInUse, 2u);
  EXPECT_EQ(header.qwBaseOffset, 0x100000000ull);
  const StandardIndexEntry key =
      StandardIndexEntry::Parse(bytes.data() + OpenDmlIndexHeader::kSize);
  EXPECT_EQ(key.dwOffset, 16u);
  EXPECT_EQ(key.DataSize(), 100u);
  EXPECT_TRUE(key.IsKeyframe());
  const StandardIndexEntry delta = StandardIndexEntry::Parse(
      bytes.data() + OpenDmlIndexHeader::kSize + StandardIndexEntry::kSize);
  EXPECT_EQ(delta.dwOffset, 200u);
  EXPECT_EQ(delta.DataSize(), 0x7FFFFFFFu);
  EXPECT_FALSE(delta.IsKeyframe());
  // The top bit of the stored size marks an entry that is not a keyframe, and the low 31 bits are
  // the length. The largest length, 0x7FFFFFFF, with that bit set gives 0xFFFFFFFF, so DataSize
  // must mask the bit off.
  EXPECT_EQ(delta.dwSize, 0xFFFFFFFFu);
}

}  // namespace
