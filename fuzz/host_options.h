// The option bytes at the front of every fuzz input: how the host drives the parser. The rest
// of the input is the file. Shared by the host path, which reads them, and the seed generator,
// which writes them; every byte value means something, so the fuzzer never wastes a mutation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzhost {

// Where the file's bytes sit in the byte source: at 0, or so that a position that a 32-bit
// number, signed or unsigned, cannot hold falls inside the file (the AVI data starts at
// base + startOffset). A source never holds bytes near 2^64: no host file is that large.
enum class SourceBase : uint8_t {
  kZero = 0,
  kAcross4GiB = 1,  // the file straddles 2^32
  kAcross2GiB = 2,  // the file straddles 2^31
  kAbove4GiB = 3,   // the file starts at 2^32
};

uint64_t BaseOffset(SourceBase base) noexcept;

struct SeekStep {
  uint8_t mode = 0;      // 0 exact, 1 back to a keyframe, 2 forward to one, 3 none of these
  bool relative = true;  // time is a fraction of "Duration": fraction / 65535
  uint64_t time = 0;     // nanoseconds when not relative, else the fraction in the low 16 bits
};

struct HostOptions {
  static constexpr size_t kSize = 32;
  static constexpr size_t kMaxSeeks = 3;

  bool writeAvoidSeeks = false;
  bool avoidSeeks = false;
  bool avoidSeeksAsI4 = false;  // written as VT_I4, which the parser converts, not VT_BOOL
  bool capReads = false;        // the source delivers at most readCap bytes a call
  uint16_t readCap = 1;         // 1..256
  bool readAhead = false;       // without capReads: the parser reads through refhost's window
  SourceBase base = SourceBase::kZero;
  bool releaseParserFirst = false;  // tracks outlive the host's parser reference
  bool batchTracks = false;         // Next in batches, with Skip, Reset and Clone
  bool goOnAfterFailedOpen = false;
  // 0 none; else the platform heap fails its attempt number failAllocation - 1, counted from
  // the start of Open (where the heap is the host path's to script), and the repair's write
  // number failAllocation - 1 of its output fails.
  uint8_t failAllocation = 0;  // 0..31
  uint16_t startOffset = 0;
  uint8_t seekCount = 0;  // 0..kMaxSeeks
  SeekStep seeks[kMaxSeeks] = {};
  // With writeAvoidSeeks: 0 as VT_BOOL or VT_I4 (avoidSeeksAsI4); else another VARIANT form
  // a host may write (avoid_seeks_forms.cpp's table), a string one holding the time bytes of the
  // seeks past seekCount as its text.
  uint8_t avoidSeeksForm = 0;         // 0..31
  bool failLaterAllocations = false;  // every heap attempt after failAllocation's fails too
  bool aggregate = false;             // the parser made inside an outer object of the host's
  bool openTwice = false;             // Open called a second time on the same parser
  bool failFromCreation = false;      // failAllocation counted from the parser's creation
  uint8_t byReferenceType = 0;        // AvoidSeeks form 18: the type its reference points at
  // The module's registration, run by the fuzz target alone (over the Linux registry stand-in):
  // four calls, then an unregistration; in call failingCall, the registry's write
  // failAllocation - 1 (counted from that call's start) fails with the error that
  // registryErrorKind picks.
  uint8_t registrationCalls = 0;   // bit i set: call i is DllUnregisterServer, else Register
  uint8_t failingCall = 0;         // 0..3
  bool otherEntries = false;       // the host's key holds another parser's value, CLSID a class
  bool staleRegistration = false;  // an older build's host value and class key are there
  bool registryErrorKind = false;  // ERROR_FILE_NOT_FOUND, else ERROR_ACCESS_DENIED

  // At least kSize bytes.
  static HostOptions Decode(const uint8_t* bytes) noexcept;
  std::vector<uint8_t> Encode() const;
};

// Layout (little-endian):
//   0    flags: 0 write AvoidSeeks, 1 its value, 2 as VT_I4, 3 cap reads, 4-5 source base,
//        6 release the parser first, 7 batch the track enumeration
//   1    with cap reads the read cap - 1; without, bit 0 puts the read-ahead source between
//        the parser and the source; with or without, bits 1-4 the registration's calls, bits
//        5-6 its failing call, bit 7 the older build's registration
//   2-3  start offset
//   4    bits 0-1 seek count, bits 2-6 the allocation attempt to fail + 1, bit 7 go on after a
//        failed Open
//   5-31 three seeks of 9 bytes: mode in bits 0-1, relative in bit 2; then the time. Bits 3-7
//        of the first seek's mode byte: the AvoidSeeks form; of the second's: bit 3 fail every
//        later heap attempt too, bit 4 aggregate the parser, bit 5 open it twice, bit 6 count
//        the failing heap attempt from the parser's creation; of the third's, bits 3-6 the type
//        that AvoidSeeks form 18 refers to; bit 7 of the second's: the other entries of the
//        registry, of the third's: the registry's error
inline HostOptions HostOptions::Decode(const uint8_t* bytes) noexcept {
  HostOptions o;
  const uint8_t flags = bytes[0];
  o.writeAvoidSeeks = (flags & 0x01) != 0;
  o.avoidSeeks = (flags & 0x02) != 0;
  o.avoidSeeksAsI4 = (flags & 0x04) != 0;
  o.capReads = (flags & 0x08) != 0;
  o.base = static_cast<SourceBase>((flags >> 4) & 3);
  o.releaseParserFirst = (flags & 0x40) != 0;
  o.batchTracks = (flags & 0x80) != 0;
  o.readCap = static_cast<uint16_t>(bytes[1] + 1);
  o.readAhead = !o.capReads && (bytes[1] & 1) != 0;
  o.startOffset = static_cast<uint16_t>(bytes[2] | (bytes[3] << 8));
  o.seekCount = static_cast<uint8_t>(bytes[4] & 3);
  if (o.seekCount > kMaxSeeks) o.seekCount = kMaxSeeks;
  o.failAllocation = static_cast<uint8_t>((bytes[4] >> 2) & 31);
  o.goOnAfterFailedOpen = (bytes[4] & 0x80) != 0;
  for (size_t i = 0; i < kMaxSeeks; ++i) {
    const uint8_t* s = bytes + 5 + 9 * i;
    o.seeks[i].mode = s[0] & 3;
    o.seeks[i].relative = (s[0] & 4) != 0;
    uint64_t time = 0;
    for (int b = 7; b >= 0; --b) time = (time << 8) | s[1 + b];
    o.seeks[i].time = time;
  }
  o.avoidSeeksForm = static_cast<uint8_t>(bytes[5] >> 3);
  o.failLaterAllocations = (bytes[14] & 0x08) != 0;
  o.aggregate = (bytes[14] & 0x10) != 0;
  o.openTwice = (bytes[14] & 0x20) != 0;
  o.failFromCreation = (bytes[14] & 0x40) != 0;
  o.byReferenceType = static_cast<uint8_t>((bytes[23] >> 3) & 15);
  o.registrationCalls = static_cast<uint8_t>((bytes[1] >> 1) & 15);
  o.failingCall = static_cast<uint8_t>((bytes[1] >> 5) & 3);
  o.staleRegistration = (bytes[1] & 0x80) != 0;
  o.otherEntries = (bytes[14] & 0x80) != 0;
  o.registryErrorKind = (bytes[23] & 0x80) != 0;
  return o;
}

inline std::vector<uint8_t> HostOptions::Encode() const {
  std::vector<uint8_t> out(kSize, 0);
  uint8_t flags = 0;
  if (writeAvoidSeeks) flags |= 0x01;
  if (avoidSeeks) flags |= 0x02;
  if (avoidSeeksAsI4) flags |= 0x04;
  if (capReads) flags |= 0x08;
  flags |= static_cast<uint8_t>((static_cast<uint8_t>(base) & 3) << 4);
  if (releaseParserFirst) flags |= 0x40;
  if (batchTracks) flags |= 0x80;
  out[0] = flags;
  // With capped reads the cap's bits are the registration's too.
  out[1] = capReads
               ? static_cast<uint8_t>(readCap == 0 ? 0 : readCap - 1)
               : static_cast<uint8_t>((readAhead ? 1 : 0) | ((registrationCalls & 15) << 1) |
                                      ((failingCall & 3) << 5) | (staleRegistration ? 0x80 : 0));
  out[2] = static_cast<uint8_t>(startOffset);
  out[3] = static_cast<uint8_t>(startOffset >> 8);
  out[4] = static_cast<uint8_t>((seekCount > kMaxSeeks ? kMaxSeeks : seekCount) |
                                ((failAllocation & 31) << 2) | (goOnAfterFailedOpen ? 0x80 : 0));
  for (size_t i = 0; i < kMaxSeeks; ++i) {
    uint8_t* s = out.data() + 5 + 9 * i;
    s[0] = static_cast<uint8_t>((seeks[i].mode & 3) | (seeks[i].relative ? 4 : 0));
    for (int b = 0; b < 8; ++b) s[1 + b] = static_cast<uint8_t>(seeks[i].time >> (8 * b));
  }
  out[5] = static_cast<uint8_t>(out[5] | (avoidSeeksForm << 3));
  out[14] = static_cast<uint8_t>(out[14] | (failLaterAllocations ? 0x08 : 0) |
                                 (aggregate ? 0x10 : 0) | (openTwice ? 0x20 : 0) |
                                 (failFromCreation ? 0x40 : 0) | (otherEntries ? 0x80 : 0));
  out[23] = static_cast<uint8_t>(out[23] | ((byReferenceType & 15) << 3) |
                                 (registryErrorKind ? 0x80 : 0));
  return out;
}

inline uint64_t BaseOffset(SourceBase base) noexcept {
  switch (base) {
    case SourceBase::kZero:
      return 0;
    case SourceBase::kAcross4GiB:
      return (uint64_t{1} << 32) - 0x1000;
    case SourceBase::kAcross2GiB:
      return (uint64_t{1} << 31) - 0x1000;
    case SourceBase::kAbove4GiB:
      return uint64_t{1} << 32;
  }
  return 0;
}

}  // namespace fuzzhost
