// A vfile for tests that behaves like a disk filling up: it passes every call to
// an inner vfile, but from the Nth write call on (1-based) it refuses the write,
// writes nothing and returns 0. Reads, seeks and tells always pass through.
#pragma once
#include <cstdint>

#include "vfile/vfile.h"

// inner is borrowed: closing the failing vfile leaves it open. fail_at_write 0
// never fails. With fail_close, vclose reports -1 (the state is freed anyway),
// like an fclose whose final flush fails. Null if the handle cannot be made.
vfile* failing_vfile_open(vfile* inner, int fail_at_write, bool fail_close = false);

// Write calls seen so far, refused ones included; -1 if vf is not a failing vfile.
int failing_vfile_writes(vfile* vf);
