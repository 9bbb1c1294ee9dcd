// One descriptive text kept from LIST "INFO" or a printable "JUNK" chunk.
#pragma once

#include <cstdint>

#include "parsed/shared_buffer.h"

struct TagEntry {
  uint32_t id = 0;  // the chunk id as read, most significant byte first ("INAM" = 0x494E414D)
  SharedBuffer data;
};
