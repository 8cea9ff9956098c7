// The payload compiler: a payload folder (payload.txt and the files it names)
// becomes the source files of the constant-data modules patchdata and fontdata.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace payload {

// One patch as the installer's tables hold it.
struct loaded_patch {
    std::string name;
    std::vector<std::uint8_t> stream;
    std::uint32_t source_size = 0;
    std::uint32_t target_size = 0;
    std::uint32_t checksum = 0;
    std::uint32_t target_crc = 0;
};

// One font, compressed as the installer carries it.
struct loaded_font {
    std::string name;
    std::string filename;
    std::vector<std::uint8_t> packed;
    std::uint32_t size = 0;
};

// A payload folder read and checked: what the generated modules hold.
struct loaded_payload {
    std::string banner;
    std::vector<loaded_patch> ext;  // in file order
    std::vector<loaded_patch> dat;  // in strcmp order of name
    std::vector<loaded_font> fonts;
};

// Reads and checks dir as compile_payload does, without writing anything. False
// with a message naming the file and line in *err.
bool load_payload(const std::string& dir, loaded_payload* out, std::string* err);

// Compiles dir into outdir/patchdata.cpp and outdir/fontdata.cpp (outdir is
// created if needed). False with a message naming the file and line in *err;
// outputs are then left as they were.
bool compile_payload(const std::string& dir, const std::string& outdir, std::string* err);

}  // namespace payload
