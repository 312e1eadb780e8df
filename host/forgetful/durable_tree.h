// The names that a storage holds after a power cut, found from its root
// through each folder's durable entries: the live cut of strict-names and
// the rebuild of a recorded boot walk them alike, so that both agree.
#ifndef FORGETFUL_DURABLE_TREE_H
#define FORGETFUL_DURABLE_TREE_H

#include <deque>
#include <set>
#include <vector>

// Walks the tree from `root`, folder by folder in breadth-first order, each
// folder's entries in the order `entries(folder)` gives them (by name).
// `entries(key)` returns the durable entries of a folder: a container of
// items with `name`, `key` and `is_dir()`. `visit(parent, entry)` is called
// for every entry that the durable tree holds, a parent before its children.
// A folder met a second time (a rename between two folders of which only one
// was synced can leave it in both) is held only where it was met first; a
// file met again is a second link to it.
template <typename Key, typename Entries, typename Visit>
void walk_durable_tree(const Key& root, Entries entries, Visit visit) {
  std::set<Key> placed{root};
  std::deque<Key> folders{root};
  while (!folders.empty()) {
    Key folder = folders.front();
    folders.pop_front();
    for (const auto& entry : entries(folder)) {
      if (entry.is_dir()) {
        if (!placed.insert(entry.key).second) continue;
        folders.push_back(entry.key);
      }
      visit(folder, entry);
    }
  }
}

#endif
