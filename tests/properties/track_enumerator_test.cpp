// The parser's tracks through IEnumUnknown: Next, Skip, Reset and Clone over a live stream
// count, the references that enumerators and tracks hold on the parser, and what happens
// when a track or an enumerator cannot be made.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/module_lock.h"
#include "platform/heap_testing.h"
#include "properties/property_support.h"

namespace {

using fixture::StreamDesc;
using props::Answer;

// Three video streams named after their numbers, so that a track shows which it is.
std::vector<StreamDesc> ThreeStreams() {
  std::vector<StreamDesc> streams;
  for (const char* name : {"zero", "one", "two"}) {
    StreamDesc s = fixture::VideoStream("XVID", 320, 240);
    s.name = name;
    streams.push_back(s);
  }
  return streams;
}

// The name of the stream that an element describes; "?" when it answers none.
std::string NameOf(IUnknown* element) {
  ComPtr<IPropertyBag> bag = props::AsBag(element);
  if (!bag) return "?";
  props::Variant v;
  if (bag->Read(WSTR("Name"), v.Get(), nullptr) != S_OK || v.Type() != VT_BSTR) return "?";
  return refhost::ToUtf8(props::OleString(v->bstrVal, SysStringLen(v->bstrVal)));
}

// Calls Next for count elements and gives back their names, releasing them.
struct Fetched {
  HRESULT hr;
  ULONG fetched;
  std::vector<std::string> names;
};

Fetched FetchNames(IEnumUnknown* tracks, ULONG count) {
  std::vector<IUnknown*> elements(count + 1, nullptr);
  Fetched out{E_UNEXPECTED, 0xFFFFFFFFu, {}};
  out.hr = tracks->Next(count, elements.data(), &out.fetched);
  for (ULONG i = 0; i < out.fetched && i < count; ++i) {
    out.names.push_back(NameOf(elements[i]));
    if (elements[i]) elements[i]->Release();
  }
  return out;
}

using Names = std::vector<std::string>;

class TrackEnumeration : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = props::OpenStreams(ThreeStreams());
    ASSERT_EQ(file_.hr, S_OK);
    tracks_ = props::TracksOf(file_.parser.Get());
    ASSERT_TRUE(tracks_);
  }

  // The parser's reference count, seen through one AddRef and Release.
  ULONG ParserReferences() {
    file_.parser->AddRef();
    return file_.parser->Release();
  }

  OpenedFile file_;
  ComPtr<IEnumUnknown> tracks_;
};

TEST_F(TrackEnumeration, NextHandsOutTheTracksInStreamOrder) {
  const Fetched first = FetchNames(tracks_.Get(), 2);
  EXPECT_EQ(first.hr, S_OK);
  EXPECT_EQ(first.fetched, 2u);
  EXPECT_EQ(first.names, (Names{"zero", "one"}));
  // Fewer left than asked for: what there is, and S_FALSE.
  const Fetched rest = FetchNames(tracks_.Get(), 5);
  EXPECT_EQ(rest.hr, S_FALSE);
  EXPECT_EQ(rest.fetched, 1u);
  EXPECT_EQ(rest.names, (Names{"two"}));
  const Fetched none = FetchNames(tracks_.Get(), 1);
  EXPECT_EQ(none.hr, S_FALSE);
  EXPECT_EQ(none.fetched, 0u);
}

TEST_F(TrackEnumeration, NextForMoreThanThereAreFromTheStart) {
  const Fetched all = FetchNames(tracks_.Get(), 5);
  EXPECT_EQ(all.hr, S_FALSE);
  EXPECT_EQ(all.fetched, 3u);
  EXPECT_EQ(all.names, (Names{"zero", "one", "two"}));
  EXPECT_EQ(FetchNames(tracks_.Get(), 1).fetched, 0u);
}

TEST_F(TrackEnumeration, NextForNoneMovesNothing) {
  ULONG fetched = 99;
  EXPECT_EQ(tracks_->Next(0, nullptr, &fetched), S_OK);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(tracks_->Next(0, nullptr, nullptr), S_OK);
  EXPECT_EQ(FetchNames(tracks_.Get(), 1).names, (Names{"zero"}));
}

TEST_F(TrackEnumeration, NextWithoutAFetchedCountGivesTheSameResults) {
  IUnknown* elements[2] = {nullptr, nullptr};
  EXPECT_EQ(tracks_->Next(2, elements, nullptr), S_OK);
  EXPECT_EQ(NameOf(elements[0]), "zero");
  EXPECT_EQ(NameOf(elements[1]), "one");
  elements[0]->Release();
  elements[1]->Release();
  elements[0] = elements[1] = nullptr;
  EXPECT_EQ(tracks_->Next(2, elements, nullptr), S_FALSE);
  EXPECT_EQ(NameOf(elements[0]), "two");
  EXPECT_EQ(elements[1], nullptr);
  elements[0]->Release();
}

TEST_F(TrackEnumeration, NextWithoutAnArrayIsRefused) {
  ULONG fetched = 99;
  EXPECT_EQ(tracks_->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(FetchNames(tracks_.Get(), 1).names, (Names{"zero"}));
}

TEST_F(TrackEnumeration, SkipMovesOnlyWhenAllFit) {
  const struct {
    const char* label;
    ULONG from;
    ULONG count;
    HRESULT hr;
    Names next;  // what Next for one element gives afterwards
  } cases[] = {
      {"within", 0, 2, S_OK, {"two"}},
      {"to the end", 0, 3, S_OK, {}},
      {"nothing", 1, 0, S_OK, {"one"}},
      {"nothing at the end", 3, 0, S_OK, {}},
      // Past the end: S_FALSE, and the position stays where it was, not at the end.
      {"past the end", 1, 5, S_FALSE, {"one"}},
      {"one past the end", 1, 3, S_FALSE, {"one"}},
      {"sum past 32 bits", 1, 0xFFFFFFFFu, S_FALSE, {"one"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(tracks_->Reset(), S_OK);
    ASSERT_EQ(tracks_->Skip(c.from), S_OK) << c.label;
    EXPECT_EQ(tracks_->Skip(c.count), c.hr) << c.label;
    EXPECT_EQ(FetchNames(tracks_.Get(), 1).names, c.next) << c.label;
  }
}

TEST_F(TrackEnumeration, ResetStartsAgainWithFreshTracks) {
  IUnknown* first = nullptr;
  ASSERT_EQ(tracks_->Next(1, &first, nullptr), S_OK);
  ASSERT_EQ(FetchNames(tracks_.Get(), 5).fetched, 2u);
  EXPECT_EQ(tracks_->Reset(), S_OK);
  IUnknown* again = nullptr;
  ASSERT_EQ(tracks_->Next(1, &again, nullptr), S_OK);
  // The same stream, but another object with its own count.
  EXPECT_EQ(NameOf(again), "zero");
  EXPECT_NE(again, first);
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(again->AddRef(), 2u);
  EXPECT_EQ(again->Release(), 1u);
  EXPECT_EQ(again->Release(), 0u);
}

TEST_F(TrackEnumeration, CloneStartsWhereItsSourceIsAndMovesAlone) {
  ASSERT_EQ(tracks_->Skip(2), S_OK);
  ComPtr<IEnumUnknown> clone;
  ASSERT_EQ(tracks_->Clone(clone.Receive()), S_OK);
  ASSERT_TRUE(clone);
  EXPECT_NE(clone.Get(), tracks_.Get());
  EXPECT_EQ(FetchNames(clone.Get(), 1).names, (Names{"two"}));
  EXPECT_EQ(FetchNames(clone.Get(), 1).fetched, 0u);
  // The source did not move with it, and moving the source leaves the clone alone.
  EXPECT_EQ(FetchNames(tracks_.Get(), 1).names, (Names{"two"}));
  EXPECT_EQ(clone->Reset(), S_OK);
  EXPECT_EQ(FetchNames(tracks_.Get(), 1).fetched, 0u);
  EXPECT_EQ(FetchNames(clone.Get(), 3).names, (Names{"zero", "one", "two"}));

  EXPECT_EQ(tracks_->Clone(nullptr), E_POINTER);
}

TEST_F(TrackEnumeration, EachEnumeratorAndTrackHoldsOneParserReference) {
  // The host's reference and the enumerator's.
  EXPECT_EQ(ParserReferences(), 2u);
  ComPtr<IEnumUnknown> clone;
  ASSERT_EQ(tracks_->Clone(clone.Receive()), S_OK);
  EXPECT_EQ(ParserReferences(), 3u);
  IUnknown* elements[2] = {nullptr, nullptr};
  ASSERT_EQ(tracks_->Next(2, elements, nullptr), S_OK);
  EXPECT_EQ(ParserReferences(), 5u);
  elements[0]->Release();
  elements[1]->Release();
  clone.Reset();
  tracks_.Reset();
  EXPECT_EQ(ParserReferences(), 1u);
}

TEST_F(TrackEnumeration, InterfacesOfEnumeratorAndTrack) {
  ComPtr<IPropertyBag> track = props::TrackAt(file_.parser.Get(), 1);
  ASSERT_TRUE(track);
  const struct {
    const char* label;
    IUnknown* object;
    const IID* own;
    const IID* other;
  } objects[] = {
      {"enumerator", tracks_.Get(), &IID_IEnumUnknown, &IID_IPropertyBag},
      {"track", track.Get(), &IID_IPropertyBag, &IID_IEnumUnknown},
  };
  for (const auto& c : objects) {
    void* unknown = nullptr;
    void* own = nullptr;
    ASSERT_EQ(c.object->QueryInterface(IID_IUnknown, &unknown), S_OK) << c.label;
    ASSERT_EQ(c.object->QueryInterface(*c.own, &own), S_OK) << c.label;
    EXPECT_EQ(unknown, own) << c.label;
    EXPECT_EQ(unknown, static_cast<void*>(c.object)) << c.label;
    static_cast<IUnknown*>(unknown)->Release();
    static_cast<IUnknown*>(own)->Release();
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.object->QueryInterface(*c.other, &other), E_NOINTERFACE) << c.label;
    EXPECT_EQ(other, nullptr) << c.label;
    EXPECT_EQ(c.object->QueryInterface(IID_IUnknown, nullptr), E_POINTER) << c.label;
  }
  EXPECT_EQ(file_.parser->GetTracks(nullptr), E_POINTER);
}

// The count is read at each Next: an enumerator made before Open is empty, then follows
// the streams that Open produces.
TEST(TrackEnumerationBeforeOpen, IsEmptyThenFollowsTheStreams) {
  ComPtr<IContainerParser> parser = NewParser();
  ASSERT_TRUE(parser);
  ComPtr<IEnumUnknown> tracks = props::TracksOf(parser.Get());
  ASSERT_TRUE(tracks);
  IUnknown* untouched = reinterpret_cast<IUnknown*>(&tracks);
  IUnknown* element = untouched;
  ULONG fetched = 99;
  EXPECT_EQ(tracks->Next(1, &element, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(element, untouched);
  EXPECT_EQ(tracks->Skip(0), S_OK);
  EXPECT_EQ(tracks->Skip(1), S_FALSE);

  auto source =
      refhost::ScriptedByteSource::Create(props::FileOfStreams(ThreeStreams()).bytes.Vector());
  auto allocator = refhost::RecordingAllocator::Create();
  ASSERT_EQ(parser->Open(source.Get(), 0, nullptr, allocator.Get()), S_OK);
  const Fetched all = FetchNames(tracks.Get(), 5);
  EXPECT_EQ(all.fetched, 3u);
  EXPECT_EQ(all.names, (Names{"zero", "one", "two"}));
}

// A track may outlive the enumerator that made it and the host's own parser reference:
// the parser lives on for it and goes with the last release.
TEST(TrackLifetime, TrackOutlivesParserAndEnumerator) {
  const LONG locks = module_lock::Count();
  const long live = platform::LiveAllocations();
  {
    OpenedFile file = props::OpenStreams(ThreeStreams());
    ASSERT_EQ(file.hr, S_OK);
    ComPtr<IEnumUnknown> tracks = props::TracksOf(file.parser.Get());
    ASSERT_TRUE(tracks);
    ASSERT_EQ(tracks->Skip(1), S_OK);
    IUnknown* element = nullptr;
    ASSERT_EQ(tracks->Next(1, &element, nullptr), S_OK);
    ComPtr<IPropertyBag> track = props::AsBag(element);
    element->Release();
    EXPECT_EQ(module_lock::Count(), locks + 3);

    file.parser.Reset();
    tracks.Reset();
    // Only the track now; the parser is still there, holding the source.
    EXPECT_EQ(module_lock::Count(), locks + 2);
    EXPECT_EQ(file.source->RefCount(), 2);
    EXPECT_TRUE(props::Answers(track.Get(), WSTR("Name"), Answer::Utf8("one")));
    EXPECT_TRUE(props::Answers(track.Get(), WSTR("Video.PixelWidth"), Answer::UI4(320)));

    track.Reset();
    // The last release took the parser with it.
    EXPECT_EQ(module_lock::Count(), locks);
    EXPECT_EQ(file.source->RefCount(), 1);
  }
  EXPECT_EQ(platform::LiveAllocations(), live);
}

// A track object costs two allocation attempts: the object and its lock. When either fails
// inside Next, the call fails as a whole: what it made is given back, nothing is fetched
// and the position stays, so a later Next hands out the same tracks.
TEST_F(TrackEnumeration, NextFailsAsAWholeWhenATrackCannotBeMade) {
  for (ULONG from : {0u, 1u}) {
    const ULONG wanted = 3 - from;
    for (long nth = 0; nth < static_cast<long>(2 * wanted); ++nth) {
      SCOPED_TRACE("from " + std::to_string(from) + ", attempt " + std::to_string(nth));
      ASSERT_EQ(tracks_->Reset(), S_OK);
      ASSERT_EQ(tracks_->Skip(from), S_OK);
      const LONG locks = module_lock::Count();
      const long live = platform::LiveAllocations();
      const ULONG references = ParserReferences();
      std::vector<IUnknown*> elements(wanted, nullptr);
      ULONG fetched = 99;
      // Every other run without a fetched count.
      platform::FailAllocations(nth, false);
      const HRESULT hr = tracks_->Next(wanted, elements.data(), nth % 2 ? &fetched : nullptr);
      platform::StopFailingAllocations();
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      if (nth % 2) {
        EXPECT_EQ(fetched, 0u);
      }
      for (IUnknown* element : elements) EXPECT_EQ(element, nullptr);
      EXPECT_EQ(module_lock::Count(), locks);
      EXPECT_EQ(platform::LiveAllocations(), live);
      EXPECT_EQ(ParserReferences(), references);
      const Fetched after = FetchNames(tracks_.Get(), wanted);
      EXPECT_EQ(after.hr, S_OK);
      EXPECT_EQ(after.names, from == 0 ? (Names{"zero", "one", "two"}) : (Names{"one", "two"}));
    }
  }
}

// An enumerator costs the same two attempts, in GetTracks and in Clone; a failure there
// writes no result and leaves nothing behind.
TEST_F(TrackEnumeration, GetTracksAndCloneFailWhenNoEnumeratorCanBeMade) {
  ASSERT_EQ(tracks_->Skip(1), S_OK);
  for (long nth = 0; nth < 2; ++nth) {
    SCOPED_TRACE("attempt " + std::to_string(nth));
    const LONG locks = module_lock::Count();
    const long live = platform::LiveAllocations();
    const ULONG references = ParserReferences();
    IEnumUnknown* const untouched = tracks_.Get();
    IEnumUnknown* made = untouched;
    platform::FailAllocations(nth, false);
    EXPECT_EQ(file_.parser->GetTracks(&made), E_OUTOFMEMORY);
    platform::StopFailingAllocations();
    EXPECT_EQ(made, untouched);

    platform::FailAllocations(nth, false);
    EXPECT_EQ(tracks_->Clone(&made), E_OUTOFMEMORY);
    platform::StopFailingAllocations();
    EXPECT_EQ(made, untouched);

    EXPECT_EQ(module_lock::Count(), locks);
    EXPECT_EQ(platform::LiveAllocations(), live);
    EXPECT_EQ(ParserReferences(), references);
  }
  // The failed clones did not move the source.
  EXPECT_EQ(FetchNames(tracks_.Get(), 1).names, (Names{"one"}));
}

}  // namespace
