// The output name rule of the external files: a pure function of the name,
// apart from the run so that tools can check names without the run's tables.
#include <cstring>

#include "patch/run_internal.h"

namespace {

// The letters after which the output name takes "_e" rather than "e".
inline constexpr char suffix_first = 'b';
inline constexpr char suffix_last = 'y';

}  // namespace

void patchext_output_name(const char* name, char* out)
{
    std::size_t len = std::strlen(name);
    const char* dot = std::strchr(name, '.');
    std::size_t at = dot ? static_cast<std::size_t>(dot - name) : len;
    char before = at > 0 ? name[at - 1] : '\0';
    const char* insert = before >= suffix_first && before <= suffix_last ? "_e" : "e";
    std::size_t ins = std::strlen(insert);
    std::memcpy(out, name, at);
    std::memcpy(out + at, insert, ins);
    std::memcpy(out + at + ins, name + at, len - at + 1);
}
