// zqtool payload: compiles a payload folder into the installer's data modules.
#include <cstdio>

#include "tools/payload/compile.h"
#include "tools/zqtool.h"

namespace zqtool {
namespace {

int run_payload(const std::vector<std::string>& a);

const command payload_cmd{"payload", "DIR OUTDIR",
                          "compile DIR/payload.txt and its files into OUTDIR/patchdata.cpp and fontdata.cpp",
                          run_payload};
const registrar r{payload_cmd};

int run_payload(const std::vector<std::string>& a)
{
    if (a.size() != 2)
        return usage(payload_cmd);
    std::string err;
    if (!payload::compile_payload(a[0], a[1], &err)) {
        std::fprintf(stderr, "zqtool: %s\n", err.c_str());
        return exit_failure;
    }
    return exit_ok;
}

}  // namespace
}  // namespace zqtool
