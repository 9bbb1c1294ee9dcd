// The parser's own property bag: what the host reads of the whole file, and the one switch
// it can set. Neither method takes the parser's lock: what they read changes only in Open.

#include "parser/avi_parser.h"
#include "parser/list_walk.h"
#include "properties/variant_answers.h"

namespace {

struct TagName {
  const OLECHAR* name;
  uint32_t id;
};

const TagName kTags[] = {
    {WSTR("Tags.Name"), FourCC("INAM")},      {WSTR("Tags.Author"), FourCC("IART")},
    {WSTR("Tags.Copyright"), FourCC("ICOP")}, {WSTR("Tags.Description"), FourCC("ICMT")},
    {WSTR("Tags.Rating"), FourCC("ISFT")},
};

const TagEntry* FindTag(const GrowableArray<TagEntry>& tags, uint32_t id) {
  for (const TagEntry& tag : tags) {
    if (tag.id == id) return &tag;
  }
  return nullptr;
}

}  // namespace

HRESULT AviParser::Read(LPCOLESTR name, VARIANT* value, IErrorLog*) {
  if (!name || !value) return E_POINTER;
  if (NameIs(name, WSTR("Duration"))) return SetVariantUI8(value, duration);
  if (NameIs(name, WSTR("SegmentTop"))) return SetVariantUI8(value, segmentTop);
  if (NameIs(name, WSTR("Subs.NoFastSwitch"))) return SetVariantBool(value, true);
  for (const TagName& tag : kTags) {
    if (!NameIs(name, tag.name)) continue;
    const TagEntry* found = FindTag(tags, tag.id);
    // With no "ISFT" anywhere, the first printable "JUNK" text stands for the rating.
    if (!found && tag.id == FourCC("ISFT")) found = FindTag(tags, FourCC("JUNK"));
    if (!found) return E_INVALIDARG;
    return SetVariantAnsi(value, found->data.Data(), found->data.Size());
  }
  return E_INVALIDARG;
}

HRESULT AviParser::Write(LPCOLESTR name, VARIANT* value) {
  if (!name || !value) return E_POINTER;
  if (!NameIs(name, WSTR("AvoidSeeks"))) return E_INVALIDARG;
  const HRESULT hr = VariantChangeType(value, value, 0, VT_BOOL);
  if (FAILED(hr)) return hr;
  avoidSeeks = value->boolVal != VARIANT_FALSE;
  return S_OK;
}
