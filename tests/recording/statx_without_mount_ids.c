// Loaded with LD_PRELOAD into a process of the tests, it answers statx as kernels before
// Linux 5.8 do: whatever is asked, no mount id is given.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

int statx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *out)
{
    typedef int (*Statx)(int, const char *, int, unsigned int, struct statx *);
    static Statx real;
    if (!real)
        real = (Statx)dlsym(RTLD_NEXT, "statx");
    const int result = real(dirfd, path, flags, mask & ~STATX_MNT_ID, out);
    if (result == 0) {
        out->stx_mask &= ~STATX_MNT_ID;
        out->stx_mnt_id = 0;
    }
    return result;
}
