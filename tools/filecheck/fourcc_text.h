// A chunk id or codec code as a person reads it in a sentence: 'movi' in quotes, or in hex
// when one of its bytes is not printable.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "format/fourcc.h"

namespace filecheck {

inline std::string FourCCText(uint32_t id) {
  char text[4];
  if (!FourCCCharacters(id, text)) {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%08" PRIX32, id);
    return hex;
  }
  return "'" + std::string(text, 4) + "'";
}

}  // namespace filecheck
