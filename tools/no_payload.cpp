// zqtool carries no payload of its own: it runs the patch run only over tables
// it builds from a payload folder (payload check). These empty tables stand in
// for the installer's generated modules, which the run's own entry points name.
#include "patch/patch.h"

const std::uint32_t patch_ext_size = 0;
const patch_entry patch_ext[1] = {};
const std::uint32_t patch_ext_crc[1] = {};
const std::uint32_t patch_dat_size = 0;
const patch_entry patch_dat[1] = {};
const std::uint32_t patch_dat_crc[1] = {};
const std::uint32_t fonts_size = 0;
const font_entry fonts[1] = {};
const char* const info = "";
