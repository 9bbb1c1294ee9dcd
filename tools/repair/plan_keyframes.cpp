#include "repair/plan_keyframes.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "filecheck/fourcc_text.h"
#include "format/chunk_id.h"
#include "format/fourcc.h"
#include "repair/keyframes.h"

namespace repair {

namespace {

// The code a stream's codec goes by: the format tag of audio, the compression of video (its
// handler when the format leaves it 0).
std::string CodeOf(const filecheck::StreamHeader& stream) {
  if (stream.type == kAudioStreamType) {
    char text[24];
    std::snprintf(text, sizeof(text), "format 0x%04" PRIX16, stream.formatTag);
    return text;
  }
  return filecheck::FourCCText(stream.compression != 0 ? stream.compression : stream.handler);
}

StreamKeys KeysFromRule(const filecheck::StreamHeader& stream, const CodecRule& rule) {
  StreamKeys keys;
  keys.codec = *rule.codec != '\0' ? std::string(rule.codec) : CodeOf(stream);
  switch (rule.rule) {
    case KeyRule::kEveryChunk:
      keys.source = KeySource::kEveryChunk;
      keys.text = "every chunk (" + keys.codec + ")";
      break;
    case KeyRule::kFirstChunkOnly:
      keys.source = KeySource::kFirstChunkOnly;
      keys.text = "unknown codec " + CodeOf(stream) + ": first chunk only";
      break;
    default:
      keys.source = KeySource::kBitstream;
      keys.text = "the bitstream (" + keys.codec + ")";
      break;
  }
  return keys;
}

}  // namespace

std::vector<StreamKeys> SetKeyframes(filecheck::BlockReader& reader,
                                     const filecheck::FileLayout& layout, ChunkList& chunks,
                                     const std::vector<bool>& indexed, const Progress& progress) {
  const size_t count = layout.streams.size();
  std::vector<CodecRule> rules(count);
  for (size_t s = 0; s < count; ++s) {
    const filecheck::StreamHeader& stream = layout.streams[s];
    rules[s] = RuleFor(stream.type, stream.handler, stream.compression, stream.formatTag);
  }
  // A stream whose header names no codec may still hold one its first chunk names.
  std::vector<bool> sniffed(count, false);
  size_t left = count;  // streams not sniffed yet: none left ends the search
  for (size_t i = 0; i < chunks.size() && left > 0; ++i) {
    const KeptChunk& chunk = chunks[i];
    if (chunk.stream >= count || sniffed[chunk.stream] || chunk.size == 0) continue;
    sniffed[chunk.stream] = true;
    --left;
    const filecheck::StreamHeader& stream = layout.streams[chunk.stream];
    const uint32_t wanted = std::min<uint32_t>(chunk.size, kSniffedBytes);
    if (const uint8_t* data = reader.View(chunk.source + 8, wanted)) {
      rules[chunk.stream] = RuleForFirstChunk(rules[chunk.stream], stream.type, stream.handler,
                                              stream.compression, data, wanted);
    }
  }
  std::vector<uint64_t> seen(count, 0);
  std::vector<uint64_t> fromIndex(count, 0);
  std::vector<uint64_t> fromRule(count, 0);
  for (size_t i = 0; i < chunks.size(); ++i) {
    KeptChunk& chunk = chunks[i];
    if (chunk.stream >= count) continue;
    const filecheck::StreamHeader& stream = layout.streams[chunk.stream];
    if (!CountsAsUnit(stream, chunk.id)) {
      chunk.key = false;
      continue;
    }
    const uint64_t number = seen[chunk.stream]++;
    if (indexed[i]) {
      ++fromIndex[chunk.stream];
      continue;
    }
    ++fromRule[chunk.stream];
    const CodecRule& rule = rules[chunk.stream];
    if (rule.rule == KeyRule::kEveryChunk) {
      // Whole, as the walk found it: only an empty chunk is no keyframe, and no read of the
      // file is needed to tell one.
      chunk.key = chunk.size > 0;
    } else {
      const uint32_t wanted =
          std::min<uint32_t>({rule.bytesNeeded, chunk.size, filecheck::BlockReader::kBlockSize});
      // The chunk's first bytes from the reader's block; none when the read fails.
      const uint8_t* data = wanted > 0 ? reader.View(chunk.source + 8, wanted) : nullptr;
      static constexpr uint8_t kNothing = 0;
      chunk.key = IsKeyframe(rule.rule, data != nullptr ? data : &kNothing,
                             data != nullptr ? wanted : 0, number);
    }
    if (progress && (i & 0xFFFF) == 0) progress(chunk.source, layout.fileSize);
  }
  std::vector<StreamKeys> keys(count);
  for (size_t s = 0; s < count; ++s) {
    keys[s] = KeysFromRule(layout.streams[s], rules[s]);
    if (fromIndex[s] == 0) continue;
    const StreamKeys rule = keys[s];
    keys[s].source = KeySource::kIndex;
    keys[s].text = "the file's index";
    if (fromRule[s] > 0) {
      keys[s].text +=
          ", and " + rule.text + " for the " + std::to_string(fromRule[s]) + " chunks it misses";
    }
  }
  return keys;
}

}  // namespace repair
