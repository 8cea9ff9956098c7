// The compiled-in fonts, decompressed into files of the game folder.
#include "codec/zq_lzss.h"
#include "patch/patch.h"
#include "patch/run_internal.h"

std::int32_t extract_fonts_from(vfile* log, const font_entry* table, std::uint32_t count)
{
    std::int32_t failures = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const font_entry* f = &table[i];
        fvprintf(log, "Extracting font \"%s\" (%s)...\n", f->name, f->filename);
        vfile* in = vmemopen(f->data, f->data_size, VMEM_READ);
        if (!in) {
            vputs("Error extracting font.\n", log);
            ++failures;
            continue;
        }
        vfile* out = outfile_open(f->filename);
        if (!out) {
            vclose(in);
            vputs("Error extracting font.\n", log);
            ++failures;
            continue;
        }
        // A damaged stream ends early: a short font file is no font, and
        // never takes the name.
        std::uint32_t produced = zq_unlz(in, out, f->size);
        vclose(in);
        std::int32_t stored = -1;
        if (produced < f->size)
            outfile_discard(out);
        else
            stored = vclose(out);
        if (stored != 0) {
            vputs("Error extracting font.\n", log);
            ++failures;
        } else {
            vputs("Font extracted.\n", log);
        }
    }
    return failures;
}

