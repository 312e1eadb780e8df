// The file operation items. Each works on the work folder's files as the
// items before it in the pass left them, counts and logs its failures and is
// silent otherwise. The row it is handed is not used.
#pragma once

#include <cstdint>

#include "api_test/item_table.h"

// Files or folders per item.
extern const uint64_t times;

// Byte counts of the seven large files of the write and read items.
constexpr int kLargeFileCount = 7;
extern const uint64_t write_sizes[kLargeFileCount];

void create_open_close_item(TestItem* item);
void access_item(TestItem* item);
void stat_item(TestItem* item);
void chmod_item(TestItem* item);
void rename_item(TestItem* item);
void flush_item(TestItem* item);
void utime_item(TestItem* item);
void sync_item(TestItem* item);
void write_item(TestItem* item);
void read_item(TestItem* item);
void create_open_close_remove_item(TestItem* item);
void create_open_close_unlink_item(TestItem* item);
void mkdir_item(TestItem* item);
void remove_dir_item(TestItem* item);
