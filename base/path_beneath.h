// Resolving a path below an open folder so that nothing in it can lead out of
// that folder, whatever another process swaps in while it is resolved: no
// component is ever followed as a link. Where the kernel has openat2 (Linux
// 5.6 and later) it resolves the whole path (RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS); where it has not (ENOSYS),
// the path is opened one component at a time with openat, each relative to
// the folder opened before and none followed as a link. Both give the same
// errors: ELOOP for a link in any component, ENOTDIR for something other
// than a folder above the last one, EXDEV for an absolute path or a "..".
// A build for a device always takes the walk (path_beneath.cpp says why).
#pragma once

#include <sys/types.h>

// Opens `relative` beneath the folder `folder_fd` with the open flags
// `flags` (O_CLOEXEC added) and `mode`, as openat() would if no component
// were a link. An empty path or "." opens the folder itself again. Returns
// the descriptor, or -1 with errno set.
int open_beneath(int folder_fd, const char* relative, int flags, mode_t mode);

// The same, one component at a time, without openat2: what open_beneath does
// where the kernel lacks it.
int open_beneath_by_components(int folder_fd, const char* relative, int flags, mode_t mode);
