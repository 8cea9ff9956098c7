// The compiled-in fonts, decompressed into files of the game folder.
#include "codec/zq_lzss.h"
#include "patch/patch.h"
#include "patch/run_internal.h"

void extract_fonts_from(vfile* log, const font_entry* table, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        const font_entry* f = &table[i];
        fvprintf(log, "Extracting font \"%s\" (%s)...\n", f->name, f->filename);
        vfile* in = vmemopen(f->data, f->data_size, VMEM_READ);
        if (!in) {
            vputs("Error extracting font.\n", log);
            continue;
        }
        vfile* out = outfile_open(f->filename, "wb");
        if (!out) {
            vclose(in);
            vputs("Error extracting font.\n", log);
            continue;
        }
        // A damaged stream ends early: a short font file is no success.
        std::uint32_t produced = zq_unlz(in, out, f->size);
        vclose(in);
        if (vclose(out) != 0 || produced < f->size)
            vputs("Error extracting font.\n", log);
        else
            vputs("Font extracted.\n", log);
    }
}

void extract_fonts(vfile* log) { extract_fonts_from(log, fonts, fonts_size); }
