// What tests and tools look at inside a vfile: the memory backend's growth.
#pragma once
#include <cstdint>

#include "vfile/vfile.h"

// Capacity of a memory vfile's own block (0 while it borrows); -1 for other vfiles.
std::int64_t vbufcapacity(vfile* vf);
