// A kernel without openat2 (before Linux 5.6), for the calling process and
// the ones it starts afterwards: a seccomp filter makes the call fail with
// ENOSYS, as such a kernel does, so that the library resolves its paths one
// component at a time.
#pragma once

// Installs the filter; true when openat2 fails with ENOSYS afterwards (also
// where the filter cannot be installed but the call is missing anyway).
bool refuse_openat2();
