// Neither method takes the parser's lock: what they read changes only in Open.

#include "properties/segment_properties.h"

#include "format/fourcc.h"
#include "properties/variant_answers.h"

namespace {

// Ties a property name callers ask for to the id under which the parsed file keeps that tag's
// data.
struct TagName {
  const OLECHAR* name;
  uint32_t id;
};

const TagName kTags[] = {
    {WSTR("Tags.Name"), FourCC("INAM")},      {WSTR("Tags.Author"), FourCC("IART")},
    {WSTR("Tags.Copyright"), FourCC("ICOP")}, {WSTR("Tags.Description"), FourCC("ICMT")},
    {WSTR("Tags.Rating"), FourCC("ISFT")},
};

// The first entry wins when an id occurs twice. The result points into `tags`, so it lasts only as
// long as the array is left unchanged.
const TagEntry* FindTag(const GrowableArray<TagEntry>& tags, uint32_t id) {
  for (const TagEntry& tag : tags) {
    if (tag.id == id) return &tag;
  }
  return nullptr;
}

}  // namespace

// Tries the fixed names first, then the tag table. An unknown name and a known tag that the file
// lacks both give E_INVALIDARG.
HRESULT ReadSegmentProperty(const ParsedFile& file, LPCOLESTR name, VARIANT* value) noexcept {
  if (!name || !value) return E_POINTER;
  if (NameIs(name, WSTR("Duration"))) return SetVariantUI8(value, file.duration);
  if (NameIs(name, WSTR("SegmentTop"))) return SetVariantUI8(value, file.segmentTop);
  if (NameIs(name, WSTR("Subs.NoFastSwitch"))) return SetVariantBool(value, true);
  for (const TagName& tag : kTags) {
    if (!NameIs(name, tag.name)) continue;
    const TagEntry* found = FindTag(file.tags, tag.id);
    // With no "ISFT" anywhere, the first printable "JUNK" text stands for the rating.
    if (!found && tag.id == FourCC("ISFT")) found = FindTag(file.tags, kJunkId);
    if (!found) return E_INVALIDARG;
    return SetVariantAnsi(value, found->data.Data(), found->data.Size());
  }
  return E_INVALIDARG;
}

HRESULT WriteSegmentProperty(LPCOLESTR name, VARIANT* value, bool& avoidSeeks) noexcept {
  if (!name || !value) return E_POINTER;
  if (!NameIs(name, WSTR("AvoidSeeks"))) return E_INVALIDARG;
  // Converts in place, so the caller's variant itself becomes VT_BOOL. If that fails, `avoidSeeks`
  // keeps its old value.
  const HRESULT hr = VariantChangeType(value, value, 0, VT_BOOL);
  if (FAILED(hr)) return hr;
  // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
  avoidSeeks = value->boolVal != VARIANT_FALSE;
  return S_OK;
}
