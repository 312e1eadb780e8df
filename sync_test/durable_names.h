// The names that the sync test relies on after a power loss: its folders,
// the round's folder and files in it, and the removal of the round before.
// A storage that keeps POSIX's promise and no more makes a name made,
// renamed or removed in a folder durable only at that folder's fsync, so
// each is synced before a later step (a synced cycle, the stored flag)
// relies on it.
#pragma once

// Fsyncs the folder `folder`, reached beneath /sdcard. A failure is logged,
// "[syncTest]: ERROR: fsync folder %s failed. INFO:%s \n", and false
// returned: the caller counts it as its other failures are counted.
bool sync_folder_entries(const char* folder);

// The same for the folder that holds `path` (its trailing slashes ignored).
bool sync_folder_above(const char* path);
