// Links every object of oskavel_core and nothing of a payload: a symbol the
// core leaves to the payload would fail this link. Runs one lookup to show the
// archive patching's code is in.
#include <cstdio>

#include "patch/patch.h"

int main()
{
    static const patch_entry table[] = {{"a.txt", nullptr, 0, 0, 0, 0}};
    if (findpatch(table, 1, "a.txt") != &table[0] || findpatch(table, 1, "b.txt") != nullptr) {
        std::fputs("findpatch gave the wrong entry\n", stderr);
        return 1;
    }
    return 0;
}
