// Removing a folder with everything below it on descriptors only: each
// folder is opened relative to the one above it without following a link,
// listed through its own descriptor (fdopendir), and each entry removed with
// unlinkat in it. No path is resolved again, so a folder swapped for a link
// while the tree is removed never leads the removal out of it: a link inside
// is removed as a link, and what it points to stays.
#pragma once

// Removes the folder `name` in the folder `parent_fd` and everything in it,
// as far as the storage lets it (what cannot be removed stays, as with
// "rm -rf"). Returns 0 when a folder stood at `name` (or nothing), else what
// stands there instead, left alone: ELOOP for a link, ENOTDIR for anything
// else that is not a folder.
int remove_folder_tree(int parent_fd, const char* name);
