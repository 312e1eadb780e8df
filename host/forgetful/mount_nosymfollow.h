// The per-mount flag that keeps path resolution on a mount from following
// symbolic links (Linux 5.10 and later).
#pragma once

// Sets nosymfollow on the mount on top of `mountpoint`, keeping its other
// flags. Returns 0, or the errno of the failure (EOPNOTSUPP where the kernel
// accepts the request but the mount does not have the flag afterwards).
int mount_nosymfollow(const char* mountpoint);
