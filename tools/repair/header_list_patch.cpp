// The header list's patch: one walk of the input's "hdrl" children that copies each chunk
// within its list (one that runs past its list is cut to it, and the lists around it get
// their sizes anew), leaves out the stream lists the parser does not take as streams, sets
// the counts in avih, strh and dmlh, and puts the output's super index in each "strl".

#include "repair/header_list_patch.h"

#include <optional>

#include <cstring>

#include "format/avi_headers.h"
#include "format/fourcc.h"
#include "format/little_endian.h"

namespace repair {

namespace {

constexpr uint32_t kDmlhId = FourCC("dmlh");
constexpr uint32_t kDmlhSize = 248;  // what writers reserve: dwTotalFrames, then zeros
constexpr uint64_t kListHeaderSize = 12;
// Fields patched, as offsets into their chunk's data.
constexpr uint32_t kMainFlagsOffset = 12;
constexpr uint32_t kMainTotalFramesOffset = 16;
constexpr uint32_t kMainStreamsOffset = 24;
constexpr uint32_t kStreamLengthOffset = 32;

struct Child {
  uint32_t id = 0;
  uint32_t size = 0;
  uint64_t position = 0;  // of the header
  uint32_t listType = 0;  // for LIST: the type, when the data holds it
  uint64_t DataPosition() const { return position + 8; }
};

// Calls visit for each child of the list data [begin, end). A child that runs past end is
// visited with the size that end leaves it and ends the list: the walk of the file (and so the
// plan) takes such a child for what its list holds of it, and the output keeps that much, its
// size written to fit. A missing pad byte after the last child is forgiven.
template <class Visit>
void ForEachChild(const std::vector<uint8_t>& bytes, uint64_t begin, uint64_t end, Visit visit) {
  uint64_t position = begin;
  while (position < end && end - position >= 8) {
    Child child;
    child.position = position;
    child.id = LoadLE32(bytes.data() + position);
    child.size = LoadLE32(bytes.data() + position + 4);
    const bool overruns = child.size > end - position - 8;
    if (overruns) child.size = static_cast<uint32_t>(end - position - 8);
    if (child.id == kListId && child.size >= 4) {
      child.listType = LoadLE32(bytes.data() + position + 8);
    }
    // An id of bytes no writer gives a chunk (zeros, rot) is no chunk: left out, as the
    // parser's walk of the output would stop at it.
    char text[4];
    if (FourCCCharacters(child.id, text)) visit(child);
    if (overruns) return;
    position += 8 + uint64_t{child.size};
    if (child.size % 2 != 0) {
      if (position == end) return;
      ++position;
    }
  }
}

// Whether the parser takes a stream list as a stream, which the main header's count must
// match: a full "strh" first of its kind with a rate and a scale (a DivX subtitle stream
// needs neither), and a "strf".
bool ParserTakesStreamList(const std::vector<uint8_t>& bytes, uint64_t begin, uint64_t end);

// The end of the list data that starts at begin - 4 (its type) with the given size, within
// the bytes.
uint64_t ListEnd(const std::vector<uint8_t>& bytes, uint64_t dataPosition, uint32_t size) {
  const uint64_t room = bytes.size() - dataPosition;
  return dataPosition + (size < room ? size : room);
}

bool ParserTakesStreamList(const std::vector<uint8_t>& bytes, uint64_t begin, uint64_t end) {
  constexpr uint32_t kStrhSize = 56;
  bool header = false;
  bool format = false;
  bool timed = false;
  uint32_t type = 0;
  uint32_t handler = 0;
  uint64_t formatAt = 0;
  uint32_t formatSize = 0;
  ForEachChild(bytes, begin, end, [&](const Child& child) {
    if (child.id == FourCC("strh") && !header && child.size >= kStrhSize) {
      const uint8_t* h = bytes.data() + child.DataPosition();
      type = LoadLE32(h);
      handler = LoadLE32(h + 4);
      timed = LoadLE32(h + 20) != 0 && LoadLE32(h + 24) != 0;
      header = true;
    } else if (child.id == FourCC("strf")) {
      format = true;
      formatAt = child.DataPosition();
      formatSize = child.size;
    }
  });
  if (!header || !format) return false;
  auto lower = [](uint32_t code) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
      uint32_t c = (code >> (8 * i)) & 0xFF;
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      out |= c << (8 * i);
    }
    return out;
  };
  const bool divxSubtitles = type == kVideoStreamType && lower(handler) == FourCC("divx") &&
                             formatSize >= 40 &&
                             LoadLE32(bytes.data() + formatAt + 16) == FourCC("DXSB");
  return timed || divxSubtitles;
}

void AppendLE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PatchLE32(std::vector<uint8_t>& out, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A chunk from the input, with its size as visited (what its list holds of it) and its pad
// byte (zero, whatever the input held).
size_t CopyChunk(std::vector<uint8_t>& out, const std::vector<uint8_t>& in, const Child& child) {
  const size_t at = out.size();
  AppendLE32(out, child.id);
  AppendLE32(out, child.size);
  const uint8_t* from = in.data() + child.DataPosition();
  out.insert(out.end(), from, from + child.size);
  if (child.size % 2 != 0) out.push_back(0);
  return at;
}

void AppendChunk(std::vector<uint8_t>& out, uint32_t id, const std::vector<uint8_t>& data) {
  AppendLE32(out, id);
  AppendLE32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2 != 0) out.push_back(0);
}

// JUNK of the chunk's size, its data zero: the place of an index that names nothing here.
void AppendBlank(std::vector<uint8_t>& out, uint32_t size) {
  AppendLE32(out, kJunkId);
  AppendLE32(out, size);
  out.insert(out.end(), size + (size % 2), 0);
}

// Opens a LIST in out; CloseList writes its size.
size_t OpenList(std::vector<uint8_t>& out, uint32_t type) {
  const size_t at = out.size();
  AppendLE32(out, kListId);
  AppendLE32(out, 0);
  AppendLE32(out, type);
  return at;
}

void CloseList(std::vector<uint8_t>& out, size_t at) {
  PatchLE32(out, at + 4, static_cast<uint32_t>(out.size() - at - 8));
}

// Lists nest this deep at most in a header list ("hdrl", "strl", and one more for what some
// writers keep in a stream list); deeper ones are left out, and the recursion stays bounded.
constexpr int kMaxListDepth = 4;

// A list other than "strl": the children that fit, the lists among them rebuilt the same way,
// so that no size written lies about what follows it. A "LIST" too short for its type is none.
void CopyList(std::vector<uint8_t>& out, const std::vector<uint8_t>& in, const Child& list,
              int depth) {
  if (list.size < 4 || depth > kMaxListDepth) return;
  const size_t at = OpenList(out, list.listType);
  ForEachChild(in, list.DataPosition() + 4, ListEnd(in, list.DataPosition(), list.size),
               [&](const Child& child) {
                 if (child.id == kListId) {
                   CopyList(out, in, child, depth + 1);
                 } else {
                   CopyChunk(out, in, child);
                 }
               });
  CloseList(out, at);
}

bool IsFullStreamHeader(const Child& child) {
  return child.id == kStreamHeaderId && child.size >= StreamHeader::kSize;
}

void PatchStreamList(std::vector<uint8_t>& out, const std::vector<uint8_t>& in, const Child& strl,
                     const uint32_t* length, const std::vector<uint8_t>& superIndex) {
  const size_t list = OpenList(out, kStreamList);
  bool headerSeen = false;
  bool indexWritten = false;
  ForEachChild(in, strl.DataPosition() + 4, ListEnd(in, strl.DataPosition(), strl.size),
               [&](const Child& child) {
                 if (child.id == kOpenDmlIndexId) {
                   // The first "indx" gives its place to the output's super index.
                   if (!superIndex.empty() && !indexWritten) {
                     AppendChunk(out, kOpenDmlIndexId, superIndex);
                     indexWritten = true;
                   } else {
                     AppendBlank(out, child.size);
                   }
                   return;
                 }
                 if (child.id == kListId) {
                   CopyList(out, in, child, 2);
                   return;
                 }
                 const size_t at = CopyChunk(out, in, child);
                 // The parser takes the first strh of full size; so does the patch.
                 if (IsFullStreamHeader(child) && !headerSeen) {
                   headerSeen = true;
                   if (length) PatchLE32(out, at + 8 + kStreamLengthOffset, *length);
                 }
               });
  if (!superIndex.empty() && !indexWritten) AppendChunk(out, kOpenDmlIndexId, superIndex);
  CloseList(out, list);
}

// Patches dmlh in the copied "odml" list at at; true when it held one.
bool PatchOpenDmlList(std::vector<uint8_t>& out, size_t at, uint32_t totalFrames) {
  bool found = false;
  const uint32_t size = LoadLE32(out.data() + at + 4);
  ForEachChild(out, at + kListHeaderSize, ListEnd(out, at + 8, size), [&](const Child& child) {
    if (child.id == kDmlhId && child.size >= 4 && !found) {
      PatchLE32(out, child.DataPosition(), totalFrames);
      found = true;
    }
  });
  return found;
}

// Calls visit(strl, taken) for each "strl" of the header list, in order, with whether the
// parser takes it as a stream.
template <class Visit>
void ForEachStreamList(const std::vector<uint8_t>& headerList, Visit visit) {
  if (headerList.size() < kListHeaderSize) return;
  const uint64_t end = ListEnd(headerList, 8, LoadLE32(headerList.data() + 4));
  ForEachChild(headerList, kListHeaderSize, end, [&](const Child& strl) {
    if (strl.id != kListId || strl.listType != kStreamList) return;
    visit(strl, ParserTakesStreamList(headerList, strl.DataPosition() + 4,
                                      ListEnd(headerList, strl.DataPosition(), strl.size)));
  });
}

}  // namespace

std::vector<StreamListInfo> ReadStreamLists(const std::vector<uint8_t>& headerList) {
  std::vector<StreamListInfo> lists;
  ForEachStreamList(headerList, [&](const Child& strl, bool taken) {
    if (!taken) return;  // left out of the output, as PatchHeaderList leaves it out
    StreamListInfo info;
    bool headerSeen = false;
    bool indexSeen = false;
    ForEachChild(headerList, strl.DataPosition() + 4,
                 ListEnd(headerList, strl.DataPosition(), strl.size), [&](const Child& child) {
                   if (IsFullStreamHeader(child) && !headerSeen) {
                     const StreamHeader h = StreamHeader::Parse(
                         headerList.data() + child.DataPosition(), StreamHeader::kSize);
                     info.type = h.fccType;
                     info.sampleSize = h.dwSampleSize;
                     headerSeen = true;
                   } else if (child.id == kOpenDmlIndexId && !indexSeen) {
                     info.oldIndexSize = child.size;
                     indexSeen = true;
                   }
                 });
    lists.push_back(info);
  });
  return lists;
}

std::vector<bool> StreamListsTaken(const std::vector<uint8_t>& headerList) {
  std::vector<bool> taken;
  ForEachStreamList(headerList, [&](const Child&, bool takes) { taken.push_back(takes); });
  return taken;
}

uint32_t SuperIndexDataSize(const StreamListInfo& list, uint32_t slots) {
  const uint64_t needed = 24 + uint64_t{slots} * 16;
  if (list.oldIndexSize > needed) return list.oldIndexSize;
  return needed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(needed);
}

std::vector<uint8_t> PatchHeaderList(const std::vector<uint8_t>& headerList,
                                     const HeaderListValues& values) {
  std::vector<uint8_t> out;
  out.reserve(headerList.size() + 1024);
  const size_t list = OpenList(out, kHeaderList);
  bool dmlhSeen = false;
  // Where avih's stream count stands in out, set once the stream lists are counted.
  std::optional<size_t> streamsAt;
  size_t stream = 0;  // the stream lists the parser takes as streams: those written
  if (headerList.size() >= kListHeaderSize) {
    const uint64_t end = ListEnd(headerList, 8, LoadLE32(headerList.data() + 4));
    ForEachChild(headerList, kListHeaderSize, end, [&](const Child& child) {
      if (child.id == kListId && child.listType == kStreamList) {
        // The output's stream lists are its streams, numbered as the chunk ids number them.
        if (!ParserTakesStreamList(headerList, child.DataPosition() + 4,
                                   ListEnd(headerList, child.DataPosition(), child.size))) {
          return;
        }
        static const std::vector<uint8_t> kNone;
        // A pointer, not a copy of the optional: unset leaves the length as it is.
        const uint32_t* length = stream < values.lengths.size() && values.lengths[stream]
                                     ? &*values.lengths[stream]
                                     : nullptr;
        const std::vector<uint8_t>& superIndex =
            stream < values.superIndexes.size() ? values.superIndexes[stream] : kNone;
        PatchStreamList(out, headerList, child, length, superIndex);
        ++stream;
        return;
      }
      if (child.id == kListId) {
        const size_t at = out.size();
        CopyList(out, headerList, child, 1);
        if (child.listType == kOpenDmlList && out.size() > at) {
          dmlhSeen = PatchOpenDmlList(out, at, values.openDmlTotalFrames) || dmlhSeen;
        }
        return;
      }
      const size_t at = CopyChunk(out, headerList, child);
      if (child.id == kMainHeaderId) {
        if (child.size >= kMainFlagsOffset + 4) {
          const size_t flags = at + 8 + kMainFlagsOffset;
          PatchLE32(out, flags, LoadLE32(out.data() + flags) | MainHeader::kHasIndex);
        }
        if (child.size >= kMainTotalFramesOffset + 4) {
          PatchLE32(out, at + 8 + kMainTotalFramesOffset, values.mainTotalFrames);
        }
        if (child.size >= kMainStreamsOffset + 4) streamsAt = at + 8 + kMainStreamsOffset;
      }
    });
  }
  // The parser refuses a main header that counts other streams than the lists it holds.
  if (streamsAt) PatchLE32(out, *streamsAt, static_cast<uint32_t>(stream));
  if (values.openDml && !dmlhSeen) {
    const size_t odml = OpenList(out, kOpenDmlList);
    std::vector<uint8_t> dmlh(kDmlhSize, 0);
    PatchLE32(dmlh, 0, values.openDmlTotalFrames);
    AppendChunk(out, kDmlhId, dmlh);
    CloseList(out, odml);
  }
  CloseList(out, list);
  return out;
}

}  // namespace repair
