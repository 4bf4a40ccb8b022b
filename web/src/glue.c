/* SPDX-License-Identifier: MIT
 * Copyright (c) the BRIMLE developers; the license is in LICENSE. */
/* The few helpers the JavaScript side of the WebAssembly build needs beside
 * the C API itself: the layout of the library's structs as this compiler
 * lays them out (so the JavaScript never hard-codes an offset), an open
 * from memory with the growable options, and the allocator's figure.  Only
 * brimle.h is called. */
#include <malloc.h>
#include <stddef.h>
#include <stdlib.h>

#include "brimle.h"

/* The fields of brimle_entry that the JavaScript reads, in this order. */
static const unsigned kEntryLayout[] = {
  (unsigned)offsetof(brimle_entry, type),
  (unsigned)offsetof(brimle_entry, method),
  (unsigned)offsetof(brimle_entry, name),
  (unsigned)offsetof(brimle_entry, raw_name),
  (unsigned)offsetof(brimle_entry, raw_name_length),
  (unsigned)offsetof(brimle_entry, path),
  (unsigned)offsetof(brimle_entry, depth),
  (unsigned)offsetof(brimle_entry, offset),
  (unsigned)offsetof(brimle_entry, compressed_size),
  (unsigned)offsetof(brimle_entry, uncompressed_size),
  (unsigned)offsetof(brimle_entry, dos_date),
  (unsigned)offsetof(brimle_entry, dos_time),
  (unsigned)offsetof(brimle_entry, crc),
  (unsigned)offsetof(brimle_entry, description),
  (unsigned)offsetof(brimle_entry, flags),
  (unsigned)offsetof(brimle_entry, raw_description),
  (unsigned)offsetof(brimle_entry, raw_description_length),
  (unsigned)offsetof(brimle_entry, data_offset),
  (unsigned)offsetof(brimle_entry, skipped_length),
  (unsigned)offsetof(brimle_entry, skipped_status),
  (unsigned)sizeof(brimle_position),
};

/* The offsets of brimle_entry's fields in the order above, then the size
 * of brimle_position; static storage. */
const unsigned* bw_layout(void) { return kEntryLayout; }

/* Opens `size` bytes at `data` (which stay the caller's until the handle is
 * closed) with the password (null for none) and the BRIMLE_OPEN_ flags;
 * gives the status and sets *archive as brimle_open_memory_ex does. */
int bw_open(brimle_archive** archive, const void* data, size_t size, const char* password, unsigned flags) {
  brimle_open_options options;
  BRIMLE_OPEN_OPTIONS_INIT(&options);
  options.password = password;
  options.flags = flags;
  return brimle_open_memory_ex(archive, data, size, &options);
}

/* A new position token with its size set, or null when none can be had;
 * freed with free(). */
brimle_position* bw_position_new(void) {
  brimle_position* position = calloc(1, sizeof *position);
  if (position != NULL) position->size = sizeof *position;
  return position;
}

/* The allocator's bytes in use now: what a closed archive must give back. */
size_t bw_heap_in_use(void) {
  struct mallinfo info = mallinfo();
  return (size_t)info.uordblks;
}
