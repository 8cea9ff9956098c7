// The payload compiler: a payload folder (payload.txt and the files it names)
// becomes the source files of the constant-data modules patchdata and fontdata.
#pragma once
#include <string>

namespace payload {

// Compiles dir into outdir/patchdata.cpp and outdir/fontdata.cpp (outdir is
// created if needed). False with a message naming the file and line in *err;
// outputs are then left as they were.
bool compile_payload(const std::string& dir, const std::string& outdir, std::string* err);

}  // namespace payload
