// The run's entry points over the compiled-in payload. This file is built into
// every payload library beside the generated tables (cmake/payload.cmake), so
// the core names no payload and links into any program on its own.
#include "patch/patch.h"
#include "patch/run_internal.h"

std::int32_t patch_main(vfile* log, const char* errform)
{
    const patch_payload payload{patch_ext, patch_ext_crc, patch_ext_size, patch_dat,
                                patch_dat_crc, patch_dat_size, fonts, fonts_size};
    return patch_main_from(log, errform, &payload);
}

std::int32_t patchext(vfile* log) { return patchext_from(log, patch_ext, patch_ext_crc, patch_ext_size); }

std::int32_t patchdat(vfile* log) { return patchdat_from(log, patch_dat, patch_dat_crc, patch_dat_size); }

std::int32_t extract_fonts(vfile* log) { return extract_fonts_from(log, fonts, fonts_size); }

std::int32_t patch_info(vfile* log) { return vputs(info, log); }

std::int32_t patch_game_present() { return patch_game_present_from(patch_ext, patch_ext_size); }
