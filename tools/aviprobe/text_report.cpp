/*
 * Builds the whole report as one string: TextReport passes a single Writer through the section
 * functions, and the order of those calls is the order on screen. The sections read the parser's
 * answers from JSON objects through Find and Number, and mostly leave out the line for a property
 * that is absent. Packet counts, times and checksums come from the ProbeResult's own fields
 * instead, and Options decides which of them are shown. Times stay integers all the way to the
 * printed digits.
 */
#include "aviprobe/text_report.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "aviprobe/result_codes.h"
#include "filecheck/fourcc_text.h"
#include "format/avi_headers.h"
#include "format/little_endian.h"

namespace aviprobe {

namespace {

// The track types the parser answers, as Matroska numbers them.
constexpr uint64_t kTrackVideo = 1;
constexpr uint64_t kTrackAudio = 2;
constexpr uint64_t kTrackSubtitle = 17;
// How much of CodecPrivate the report shows; the JSON document has all of it.
constexpr size_t kCodecPrivateShown = 24;

#if defined(__MINGW32__)
// Lets the compiler check the arguments against the format string: parameter 1 is the format, and
// the values start at 2. MinGW has more than one printf flavour, and its macro names the one in
// use.
#define AVIPROBE_PRINTF_LIKE __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#else
#define AVIPROBE_PRINTF_LIKE __attribute__((format(printf, 1, 2)))
#endif

AVIPROBE_PRINTF_LIKE std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, not what it stored, so the length
  // is capped at the 511 characters that fit. A negative result is an encoding error and gives an
  // empty string.
  if (n < 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n) < sizeof(buffer) ? static_cast<size_t>(n)
                                                                     : sizeof(buffer) - 1);
}

// "4.080000 s", exactly: no floating point between the nanoseconds and the digits.
std::string Seconds(uint64_t magnitude, bool negative = false) {
  // 4080000000 ns splits into 4 and 80000000, and the latter into 80000 microseconds, padded to
  // "080000". Digits below a microsecond are cut off, not rounded: 1999 ns shows as 0.000001.
  return Format("%s%" PRIu64 ".%06" PRIu64 " s", negative ? "-" : "", magnitude / 1000000000u,
                magnitude % 1000000000u / 1000u);
}

std::string SignedSeconds(int64_t nanoseconds) {
  const bool negative = nanoseconds < 0;
  const uint64_t bits = static_cast<uint64_t>(nanoseconds);
  // Negating in unsigned arithmetic gives the right magnitude even for the lowest int64_t, whose
  // signed negation would overflow. -1500000000 becomes "-1.500000 s".
  return Seconds(negative ? 0 - bits : bits, negative);
}

// A string the parser answered, in quotes, with the characters a terminal would not show
// written out: a person must see a trailing zero character as clearly as a program does.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Plain char may be signed, and the bytes of a UTF-8 sequence would then be negative and pass
    // the test for control characters below. As unsigned values they are 0x80 or more and go out
    // unchanged.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\0') {
      out += "\\0";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      // An escape character, 0x1B, is written as \x1B and so cannot act on the terminal.
      out += Format("\\x%02X", unsigned{byte});
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The pointer leads into the object and is good only while that stays unchanged. Null means the
// name is absent; a property answered with JSON null is still found.
const Json* Find(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// Accepts only a number stored as unsigned, which VariantToJson makes from the unsigned VARIANT
// types. A signed or floating value counts as absent here, and value is then left as the caller
// set it.
bool Number(const Json& object, const char* name, uint64_t& value) {
  const Json* found = Find(object, name);
  if (!found || !found->is_number_unsigned()) return false;
  value = found->get<uint64_t>();
  return true;
}

// Any answer in the report's words: the exact text of a string, numbers as they are.
std::string Shown(const Json& value) {
  if (value.is_string()) return Quoted(value.get<std::string>());
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  // Numbers, and also null, appear as their JSON text.
  return value.dump();
}

// Zero is not a code made of characters, so it gets a word of its own.
std::string FourCCText(uint32_t code) { return code == 0 ? "none" : filecheck::FourCCText(code); }

// The bytes of a hex string, as far as they go.
std::vector<uint8_t> FromHex(const std::string& hex, size_t limit) {
  std::vector<uint8_t> bytes;
  // Takes two digits at a time and stops at limit bytes: "28000000" with a limit of 2 gives 0x28
  // and 0x00. A single digit left over at the end is ignored.
  for (size_t i = 0; i + 1 < hex.size() && bytes.size() < limit; i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Null for a tag not listed here; CodecLine then shows the number alone.
const char* AudioFormatName(uint32_t tag) {
  switch (tag) {
    case kWaveFormatPcm:
      return "PCM";
    case 0x0002:
      return "Microsoft ADPCM";
    case 0x0003:
      return "IEEE float";
    case 0x0006:
      return "A-law";
    case 0x0007:
      return "mu-law";
    case 0x0011:
      return "IMA ADPCM";
    case kWaveFormatMpeg:
      return "MPEG audio";
    case kWaveFormatMpegLayer3:
      return "MPEG layer 3";
    case 0x00FF:
      return "AAC";
    case 0x0161:
      return "Windows Media Audio";
    case 0x2000:
      return "AC-3";
    case 0x2001:
      return "DTS";
    case kWaveFormatExtensible:
      return "extensible";
    default:
      return nullptr;
  }
}

// Collects the report text. Take moves it out, so it has to be the last call.
class Writer {
 public:
  void Line(const std::string& text = std::string()) { out_ += text + "\n"; }
  // "  Label          value"
  void Field(const char* label, const std::string& value) {
    // The label is padded to 14 characters, so values line up in one column. An empty label puts a
    // further remark under the value above it.
    out_ += Format("  %-14s %s\n", label, value.c_str());
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

void WriteOpen(Writer& w, const ProbeResult& result, const Options& options, uint64_t fileSize) {
  std::string where = Format("%" PRIu64 " bytes", fileSize);
  if (options.offset != 0) where += Format(", AVI data from byte %" PRIu64, options.offset);
  w.Line(options.file + " (" + where + ")");
  // Only S_OK counts as opened; every other code, success codes included, goes to the other
  // branch.
  if (result.openHr == S_OK) {
    w.Field("Open", DescribeResult(result.openHr));
  } else {
    w.Field("Open", "FAILED: " + DescribeResult(result.openHr));
    if (result.messages.empty()) w.Field("", "The parser gave no reason.");
  }
  // Messages are shown after a successful Open as well, since the parser may have had something to
  // say then too.
  for (const std::string& message : result.messages) w.Field("Parser says", message);
  if (result.openHr != S_OK) {
    w.Field("", "No packets were read. What the parser still answers follows.");
  }
}

void WriteSegment(Writer& w, const ProbeResult& result) {
  w.Line();
  w.Line("Segment");
  const Json& segment = result.segment;
  // An empty object means that no property was answered, so one remark stands in for the whole
  // block.
  if (segment.empty()) {
    w.Field("", "(the parser answered no segment property)");
    return;
  }
  uint64_t number = 0;
  if (Number(segment, "Duration", number)) {
    w.Field("Duration", Seconds(number));
  }
  if (Number(segment, "SegmentTop", number)) {
    w.Field("Ends at byte", Format("%" PRIu64, number));
  }
  static const struct {
    const char* name;
    const char* label;
  } kTags[] = {{"Tags.Name", "Title"},
               {"Tags.Author", "Author"},
               {"Tags.Copyright", "Copyright"},
               {"Tags.Description", "Description"},
               {"Tags.Rating", "Rating"}};
  // The table fixes the order and the labels, whatever order the properties were stored in. Shown
  // keeps the quotes, so an empty title is still visible as "".
  for (const auto& tag : kTags) {
    if (const Json* value = Find(segment, tag.name)) w.Field(tag.label, Shown(*value));
  }
  if (const Json* value = Find(segment, "Subs.NoFastSwitch")) {
    // Only a true boolean gets the plain words. False, or a value of another type, is shown as
    // answered, for example "Subs.NoFastSwitch no".
    w.Field("Subtitles", value->is_boolean() && value->get<bool>()
                             ? "no fast switching (Subs.NoFastSwitch)"
                             : "Subs.NoFastSwitch " + Shown(*value));
  }
}

std::string CodecLine(const Json& track, uint64_t type) {
  std::string line;
  if (const Json* codec = Find(track, "CodecID")) {
    // A codec id normally goes in without quotes; one of another type is shown as the JSON value
    // it is.
    line = codec->is_string() ? codec->get<std::string>() : Shown(*codec);
  } else {
    line = "no codec id";
  }
  uint64_t handler = 0;
  if (Number(track, "FOURCC", handler)) {
    line += ", handler " + FourCCText(static_cast<uint32_t>(handler));
  }
  const Json* privateData = Find(track, "CodecPrivate");
  // Without private data in string form, the line ends with the codec id and the handler.
  if (!privateData || !privateData->is_string()) return line;
  // Up to biCompression of a BITMAPINFOHEADER, which a shorter one than the whole still shows.
  constexpr size_t kHead = BitmapInfoHeader::kCompressionOffset + 4;
  const std::vector<uint8_t> head = FromHex(privateData->get<std::string>(), kHead);
  // The bytes are read as a bitmap header only for video and only when they reach past
  // biCompression. Shorter data adds nothing to the line, and the size test keeps LoadLE32 inside
  // the vector.
  if (type == kTrackVideo && head.size() >= kHead) {
    const uint32_t compression = LoadLE32(head.data() + BitmapInfoHeader::kCompressionOffset);
    // Zero is the value for uncompressed RGB in this field, so it is named here rather than passed
    // to FourCCText, which would say "none".
    line += ", compression " + (compression == 0 ? std::string("RGB") : FourCCText(compression));
  } else if (type == kTrackAudio && head.size() >= 2) {
    // wFormatTag of the WAVEFORMATEX.
    const uint32_t tag = LoadLE16(head.data());
    const char* name = AudioFormatName(tag);
    // Tag 0x2000 gives ", format 0x2000 (AC-3)"; a tag without a name gives the number only.
    line += Format(", format 0x%04" PRIX32, tag) + (name ? std::string(" (") + name + ")" : "");
  }
  return line;
}

// Also hands the type number back through type. When the property is missing, type keeps the
// caller's value.
const char* TypeName(const Json& track, uint64_t& type) {
  if (!Number(track, "Type", type)) return "track of no type";
  switch (type) {
    case kTrackVideo:
      return "video";
    case kTrackAudio:
      return "audio";
    case kTrackSubtitle:
      return "subtitles";
    default:
      return "other";
  }
}

void WriteTrack(Writer& w, const ProbeResult& result, const Options& options, size_t index) {
  const Json& track = result.tracks[index];
  uint64_t type = 0;
  // This call fills in type, which CodecLine needs below, so it has to come first. A track without
  // a type keeps 0, which matches none of the track constants, and CodecLine then adds no format.
  const char* typeName = TypeName(track, type);
  w.Line();
  w.Line(Format("Track %zu: %s, ", index, typeName) + CodecLine(track, type));

  uint64_t width = 0;
  uint64_t height = 0;
  const bool hasWidth = Number(track, "Video.PixelWidth", width);
  const bool hasHeight = Number(track, "Video.PixelHeight", height);
  // One dimension is enough for the line; the missing one shows as a question mark, as in "640 x
  // ?".
  if (hasWidth || hasHeight) {
    w.Field("Picture", (hasWidth ? std::to_string(width) : "?") + " x " +
                           (hasHeight ? std::to_string(height) : "?"));
  }
  uint64_t frame = 0;
  if (Number(track, "DefaultDuration", frame)) {
    // Zero is tested first because the duration is the divisor. 40000000 ns gives "25.000 fps
    // (40000000 ns a frame)".
    w.Field("Frame rate", frame == 0 ? "unknown (0 ns a frame)"
                                     : Format("%.3f fps (%" PRIu64 " ns a frame)",
                                              1e9 / static_cast<double>(frame), frame));
  }
  uint64_t rate = 0;
  uint64_t channels = 0;
  uint64_t bits = 0;
  // Built from whichever parts were answered, with a comma only where something stands before it:
  // "48000 Hz, 2 channels, 16 bits", or just "2 channels".
  std::string sound;
  if (Number(track, "Audio.SamplingFreq", rate)) sound += Format("%" PRIu64 " Hz", rate);
  if (Number(track, "Audio.Channels", channels)) {
    sound += Format("%s%" PRIu64 " channel%s", sound.empty() ? "" : ", ", channels,
                    channels == 1 ? "" : "s");
  }
  if (Number(track, "Audio.BitDepth", bits)) {
    sound += Format("%s%" PRIu64 " bits", sound.empty() ? "" : ", ", bits);
  }
  if (!sound.empty()) w.Field("Sound", sound);

  if (result.packetsRead) {
    // The totals may cover fewer tracks than were listed, and a track beyond their end is shown
    // with zero packets. This object must outlive the reference below, which can refer to it.
    const TrackTotals none;
    const TrackTotals& totals = index < result.totals.size() ? result.totals[index] : none;
    std::string counted = Format("%" PRIu64 ", %" PRIu64 " of them keyframes, %" PRIu64 " bytes",
                                 totals.packets, totals.keyframes, totals.bytes);
    // The two remarks say that the counts cover only part of the file; both can apply at once.
    if (options.seek) counted += ", from the seek on";
    if (!result.end) counted += ", until --max-packets";
    w.Field("Packets", counted);
    // The first start and last stop describe real packets only when at least one was counted.
    if (totals.packets > 0) {
      // Wrapping arithmetic: times from a broken file must not overflow here.
      const uint64_t span =
          static_cast<uint64_t>(totals.lastStop) - static_cast<uint64_t>(totals.firstStart);
      // Read back as signed, the span comes out negative when the last stop lies before the first
      // start: 2 s to 1 s shows "-1.000000 s".
      w.Field("Time", SignedSeconds(totals.firstStart) + " to " + SignedSeconds(totals.lastStop) +
                          " (" + SignedSeconds(static_cast<int64_t>(span)) + ")");
      if (options.HashesPackets()) w.Field("CRC-32", Format("%08" PRIx32, totals.crc32));
    }
  }
  if (const Json* privateData = Find(track, "CodecPrivate")) {
    if (privateData->is_string()) {
      const std::string& hex = privateData->get_ref<const std::string&>();
      // Two hex digits stand for one byte. With 30 bytes there are 60 digits, of which the first
      // 48 are shown, followed by "...".
      std::string shown = Format("%zu bytes", hex.size() / 2);
      if (!hex.empty()) {
        shown += ": " + hex.substr(0, kCodecPrivateShown * 2);
        if (hex.size() > kCodecPrivateShown * 2) shown += "...";
      }
      w.Field("Codec data", shown);
    } else {
      w.Field("Codec data", Shown(*privateData));
    }
  }
  if (const Json* name = Find(track, "Name")) w.Field("Name", Shown(*name));
}

// The leading space is part of the text because it follows the mode number directly. A mode
// without words here leaves the number on its own.
const char* SeekModeName(uint32_t mode) {
  switch (mode) {
    case 1:
      return " (back to a keyframe)";
    case 2:
      return " (forward to a keyframe)";
    default:
      return "";
  }
}

void WritePackets(Writer& w, const ProbeResult& result, const Options& options) {
  const bool hashed = options.HashesPackets();
  w.Line();
  w.Line("Packets");
  // The widths here must match those of the row format below, or the headings drift away from
  // their columns.
  w.Line(Format("  %8s %5s %18s %18s %10s %10s %4s%s", "#", "track", "start (s)", "stop (s)",
                "size", "alloc", "key", hashed ? "  crc32" : ""));
  for (size_t i = 0; i < result.packets.size(); ++i) {
    const PacketRecord& p = result.packets[i];
    // Named strings rather than temporaries, because both the length and the text are needed for
    // cutting off the unit.
    const std::string start = SignedSeconds(p.start);
    const std::string stop = SignedSeconds(p.stop);
    // The last two characters, " s", are dropped because the heading already gives the unit. The
    // c_str() pointers into temporary strings hold until the end of this full expression, which is
    // after Format has copied the text. The braces give size and alloc the exact types that PRId32
    // and PRIu32 expect, whatever LONG and ULONG are on the platform.
    w.Line(Format("  %8zu %5s %18s %18s %10" PRId32 " %10" PRIu32 " %4s%s", i,
                  p.hasTrack ? std::to_string(p.track).c_str() : "-",
                  start.substr(0, start.size() - 2).c_str(),
                  stop.substr(0, stop.size() - 2).c_str(), int32_t{p.size}, uint32_t{p.alloc},
                  p.key ? "yes" : "", hashed ? Format("  %08" PRIx32, p.crc32).c_str() : ""));
  }
}

void WriteEnd(Writer& w, const ProbeResult& result) {
  w.Line();
  // This must be tested first, since the branches below read the value of end.
  if (!result.end) {
    w.Field("End", Format("stopped after %" PRIu64 " packets, as --max-packets asked",
                          result.packetCount));
  } else if (*result.end == S_FALSE) {
    w.Field("End",
            Format("%" PRIu64 " packets, then the parser had no more (", result.packetCount) +
                ResultName(*result.end) + ")");
  } else if (FAILED(*result.end)) {
    w.Field("End", Format("ReadPacket FAILED after %" PRIu64 " packets: ", result.packetCount) +
                       DescribeResult(*result.end));
  } else {
    // What remains is a success code other than S_FALSE, shown in full because it is not the usual
    // way to end.
    w.Field("End", Format("ReadPacket ended after %" PRIu64 " packets with ", result.packetCount) +
                       DescribeResult(*result.end));
  }
}

}  // namespace

std::string TextReport(const ProbeResult& result, const Options& options, uint64_t fileSize) {
  Writer w;
  WriteOpen(w, result, options, fileSize);
  // The seek options are dereferenced without a test of their own, so seekHr may be set only when
  // options.seek is. A result reads like "to 4.080000 s, mode 1 (back to a keyframe): S_OK
  // (0x00000000), success".
  if (result.seekHr) {
    w.Field("Seek", "to " + Seconds(options.seek->time) +
                        Format(", mode %" PRIu32 "%s: ", options.seek->mode,
                               SeekModeName(options.seek->mode)) +
                        DescribeResult(*result.seekHr));
  }
  WriteSegment(w, result);
  if (result.tracks.empty()) {
    w.Line();
    w.Line("No tracks.");
  }
  for (size_t i = 0; i < result.tracks.size(); ++i) WriteTrack(w, result, options, i);
  // Without a packet loop there is neither a list nor an end to report, and end being unset would
  // wrongly read as a stop by --max-packets.
  if (result.packetsRead) {
    if (options.ListsPackets()) WritePackets(w, result, options);
    WriteEnd(w, result);
  }
  // Problems come last and the heading is left out when there are none.
  if (!result.problems.empty()) {
    w.Line();
    w.Line("Problems");
    for (const std::string& problem : result.problems) w.Line("  " + problem);
  }
  return w.Take();
}

}  // namespace aviprobe
