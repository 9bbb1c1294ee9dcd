// aviprobe's --check and --plot on fuzz input bytes: the walk of the file, the rules with
// parser facts taken from the input, and the picture. A finding without its code or sentence,
// or a picture that does not end as an SVG document, aborts like any broken promise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_interfaces.h"

namespace fuzzhost {

// source holds the file's bytes up to fileSize, the AVI data from start; facts are made of the
// bytes of extra (any, or none).
void RunFileCheck(IByteSource* source, uint64_t fileSize, uint64_t start, const uint8_t* extra,
                  size_t extraSize);

}  // namespace fuzzhost
