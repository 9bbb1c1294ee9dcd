// The property names a host reads: those of the file's segment and those of each track.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "platform/win.h"

namespace refhost {

inline const OLECHAR* const kSegmentPropertyNames[] = {
    WSTR("Duration"),    WSTR("SegmentTop"),     WSTR("Subs.NoFastSwitch"), WSTR("Tags.Name"),
    WSTR("Tags.Author"), WSTR("Tags.Copyright"), WSTR("Tags.Description"),  WSTR("Tags.Rating"),
};

inline const OLECHAR* const kTrackPropertyNames[] = {
    WSTR("Type"),
    WSTR("CodecID"),
    WSTR("FOURCC"),
    WSTR("Video.PixelWidth"),
    WSTR("Video.PixelHeight"),
    WSTR("DefaultDuration"),
    WSTR("Audio.Channels"),
    WSTR("Audio.SamplingFreq"),
    WSTR("Audio.BitDepth"),
    WSTR("CodecPrivate"),
    WSTR("Name"),
};

// names followed by more, such as names that are no property, for a host that asks for those too.
template <size_t N>
std::vector<const OLECHAR*> NamesAnd(const OLECHAR* const (&names)[N],
                                     std::initializer_list<const OLECHAR*> more) {
  std::vector<const OLECHAR*> all(names, names + N);
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

}  // namespace refhost
