// The behaviour every vfile backend shares, as parameterised suites. A backend's
// tests add it with INSTANTIATE_TEST_SUITE_P(Name, VfileReadConformance,
// ::testing::Values(vfile_backend{...})), and likewise for the write suite if it
// can be written, sought and read back.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "support/bytes.h"
#include "vfile/vfile.h"

struct vfile_backend {
    const char* name;
    // read suite: a readable vfile over bytes, at position 0.
    // write suite: an empty vfile that takes writes and seeks and reads back
    // what was written (bytes is empty then).
    std::function<vfile*(const testutil::bytes& bytes)> open;
};

inline std::ostream& operator<<(std::ostream& os, const vfile_backend& b) { return os << b.name; }

class VfileReadConformance : public ::testing::TestWithParam<vfile_backend> {
protected:
    vfile_ptr open(const testutil::bytes& b) { return vfile_ptr(GetParam().open(b)); }
};

class VfileWriteConformance : public ::testing::TestWithParam<vfile_backend> {
protected:
    vfile_ptr open() { return vfile_ptr(GetParam().open({})); }
};
