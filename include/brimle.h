/* SPDX-License-Identifier: MIT
 * Copyright (c) the BRIMLE developers; the license is in LICENSE. */
/* libbrimle: reads PUX archives.
 *
 * One opaque handle per archive.  Open it from a path, a descriptor, bytes in
 * memory or read/seek callbacks; then take its entries one at a time with
 * brimle_next_entry(), and read a member's decoded bytes with
 * brimle_read_data() in slices of any size.  When the bytes end (the read
 * gives 0), brimle_member_status() gives the member's verdict (the CRC-16
 * check, the size its header claims, damaged data, an archive cut short).  A
 * member whose bytes are not wanted is passed over by asking for the next
 * entry; a member that fails does not stop the walk, since its stored size
 * delimits it.
 *
 * The library has no global state: any number of archives may be open at
 * once, each used by one thread at a time.  Every handle allocates its
 * buffers once, when it is opened.
 *
 * Every function that can fail returns a brimle_status (0 is success,
 * negative values are errors) and brimle_status_text() gives a text for it.
 */
#ifndef BRIMLE_H
#define BRIMLE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks the functions the shared library exports; everything else in it is
 * hidden. */
#if defined(__GNUC__)
#define BRIMLE_API __attribute__((visibility("default")))
#else
#define BRIMLE_API
#endif

#define BRIMLE_VERSION_MAJOR 1
#define BRIMLE_VERSION_MINOR 1
#define BRIMLE_VERSION_PATCH 0
#define BRIMLE_VERSION_STRING "1.1.0"

/* The library's version, "MAJOR.MINOR.PATCH"; static storage.  A program
 * built against this header that may run with an older library checks it
 * at run time before it uses what came later (each such part says since
 * when it is there). */
BRIMLE_API const char* brimle_version(void);

typedef enum brimle_status {
  BRIMLE_OK = 0,
  BRIMLE_END = 1,                 /* the end-of-archive entry was reached */
  BRIMLE_ERR_ARGUMENT = -1,       /* a null handle, pointer or a bad option */
  BRIMLE_ERR_NO_MEMORY = -2,      /* the handle could not be allocated */
  BRIMLE_ERR_OPEN = -3,           /* the archive could not be opened */
  BRIMLE_ERR_READ = -4,           /* reading the archive failed */
  BRIMLE_ERR_BAD_MARKER = -5,     /* a byte other than the entry marker where one is due */
  BRIMLE_ERR_UNSUPPORTED = -6,    /* an entry type this library cannot handle */
  BRIMLE_ERR_CUT_HEADER = -7,     /* the archive ends inside an entry header */
  BRIMLE_ERR_NO_END = -8,         /* the archive ends without its end-of-archive entry */
  BRIMLE_ERR_BAD_NAME = -9,       /* an entry name without its terminating NUL */
  BRIMLE_ERR_CRC = -10,           /* the member's bytes do not match its CRC-16 */
  BRIMLE_ERR_DATA = -11,          /* the member's compressed data is damaged */
  BRIMLE_ERR_CUT_SHORT = -12,     /* the archive ends inside the member's data */
  BRIMLE_ERR_STATE = -13,         /* the call does not fit the handle's state */
  BRIMLE_ERR_TOO_DEEP = -14,      /* directories nest deeper than 1024 levels (since 1.1
                                     every path of that depth fits; 1.0 also gave it for a
                                     path longer than 8192 bytes) */
  BRIMLE_ERR_SIZE = -15,          /* since 1.1: the member decodes to more or fewer bytes
                                     than its header's uncompressed size */
  BRIMLE_ERR_NOT_ARCHIVE = -16,   /* since 1.1: the bytes do not start with an entry marker */
  BRIMLE_ERR_LIMIT = -17,         /* since 1.1: a cap of brimle_open_options stopped the member */
  BRIMLE_ERR_WRITE = -18          /* since 1.1: extraction could not make or write a file or
                                     directory, or refused an unsafe name */
} brimle_status;

/* A short English text for a status; static storage, never null. */
BRIMLE_API const char* brimle_status_text(int status);

/* Since 1.1: the short name of a member's method (brimle_entry's `method`,
 * its type byte), as brimle-tool shows it: "stored" (2), "rle" (3),
 * "lzw-rle" (8), "lzw13" (9), "slide-rle" (10); static storage, never
 * null: "?" for a type byte that is no member method this library reads. */
BRIMLE_API const char* brimle_method_name(unsigned method);

/* Options of an archive handle.  Initialise with brimle_options_init(). */
typedef struct brimle_options {
  /* The password for garbled members, NUL-terminated, or null for none.
   * Letters a to z count as A to Z, as the archiver stored them.  Copied
   * when the archive is opened. */
  const char* password;
  /* The input buffer's capacity: 20000 (the default) or 5500 bytes. */
  unsigned input_capacity;
  /* The output buffer's capacity: 40000 (the default) or 5500 bytes. */
  unsigned output_capacity;
} brimle_options;

/* Sets `options` to the defaults: no password, the large buffers. */
BRIMLE_API void brimle_options_init(brimle_options* options);

/* Since 1.1: the options of the _ex opens, in a form that can grow.  The
 * struct's first member is its size as the caller's program was built, so a
 * library newer than the caller reads only the members the caller has and
 * takes the defaults for the rest, and a library older than the caller
 * refuses (BRIMLE_ERR_ARGUMENT) a struct longer than its own whose extra
 * members are not all zero: an option it does not know is never silently
 * dropped.  Members are only ever added at the end.  (An opaque options
 * object with setters would grow too, but costs an allocation and a
 * function per option; the struct is filled like the 1.0 one.)
 * Initialise it with BRIMLE_OPEN_OPTIONS_INIT(&options), which sets `size`
 * from the caller's own view of the struct. */
typedef struct brimle_open_options {
  size_t size;               /* sizeof(brimle_open_options) in the caller's build */
  const char* password;      /* as in brimle_options */
  unsigned input_capacity;   /* as in brimle_options */
  unsigned output_capacity;  /* as in brimle_options */
  unsigned flags;            /* BRIMLE_OPEN_ flags; 0 by default */
  /* The most decoded bytes one member may give, or 0 (the default) for the
   * size its header claims.  A member always stops at its header's size (a
   * member that decodes to more gives BRIMLE_ERR_SIZE), so this only lowers
   * the cap. */
  uint64_t member_limit;
  /* The most decoded bytes all members of the handle together may give, or
   * 0 (the default) for no such cap. */
  uint64_t total_limit;
} brimle_open_options;

/* Sets the `size` bytes at `options` to the defaults (the large buffers,
 * no password, no flags, no caps) and options->size to `size`.  Call it
 * through BRIMLE_OPEN_OPTIONS_INIT. */
BRIMLE_API void brimle_open_options_init(brimle_open_options* options, size_t size);
#define BRIMLE_OPEN_OPTIONS_INIT(options) brimle_open_options_init((options), sizeof *(options))

/* Read and seek callbacks for brimle_open_callbacks().  `read` gives the
 * number of bytes read into `buffer` (at most `size`), 0 at the end, or -1
 * on failure; a count above `size` is taken as a failure (BRIMLE_ERR_READ).
 * `seek` moves the position by `distance` bytes from where it is and gives
 * 0, or -1 on failure (without moving); a move past the end should succeed,
 * the reads there giving 0.  brimle_open_callbacks() calls seek(user, 0)
 * once: when `seek` is null or that call gives -1, the archive is read
 * forward only (a pipe, a socket) and `seek` is never called again.
 * Otherwise a seek that fails later ends the walk with BRIMLE_ERR_READ
 * (brimle_error_string() says it was a seek), never with bytes read from
 * the wrong place.  `user` is passed to both. */
typedef struct brimle_callbacks {
  long (*read)(void* user, void* buffer, size_t size);
  int (*seek)(void* user, int64_t distance);
  void* user;
} brimle_callbacks;

typedef struct brimle_archive brimle_archive;

/* Opens an archive.  On success *archive is a new handle (free it with
 * brimle_close()); on failure it is set to null.  `options` may be null for
 * the defaults.
 * - brimle_open_path: the file at `path`, opened read-only; only a regular
 *   file is taken (a FIFO too is refused: open it and pass the descriptor).
 * - brimle_open_fd: a descriptor open for reading, read from its position
 *   now; it stays the caller's and is not closed.  A regular file, or one
 *   that cannot seek at all (a pipe, a FIFO, a socket: lseek fails with
 *   ESPIPE), which is then read forward only; anything else (a directory,
 *   a device that seeks) gives BRIMLE_ERR_OPEN.
 * - brimle_open_memory: `size` bytes at `data`, which must stay valid and
 *   unchanged until the handle is closed.
 * - brimle_open_callbacks: the callbacks, copied; `user` must stay valid.
 * An archive read forward only gives the same entries and bytes as from a
 * file: the walk, brimle_read_data() and brimle_skip_data() all work, the
 * data passed over being read and dropped; the handle keeps in its buffers
 * the few bytes it would otherwise seek back to and allocates nothing
 * more.
 * Each open reads the archive's first bytes: BRIMLE_ERR_NOT_ARCHIVE when
 * its first byte is not the entry marker and it is not one of our
 * self-extracting files (another kind of file, or an archive behind
 * another program's stub: see BRIMLE_OPEN_SCAN).  An empty archive opens, and its walk gives BRIMLE_ERR_NO_END; a
 * first read that fails opens too, and the walk gives BRIMLE_ERR_READ.
 * BRIMLE_ERR_OPEN from brimle_open_path and brimle_open_fd: see
 * brimle_open_error_text() for why. */
BRIMLE_API int brimle_open_path(brimle_archive** archive, const char* path, const brimle_options* options);
BRIMLE_API int brimle_open_fd(brimle_archive** archive, int fd, const brimle_options* options);
BRIMLE_API int brimle_open_memory(brimle_archive** archive, const void* data, size_t size, const brimle_options* options);
BRIMLE_API int brimle_open_callbacks(brimle_archive** archive, const brimle_callbacks* callbacks,
                          const brimle_options* options);

/* Since 1.1: the same opens, with the growable options (null: the
 * defaults).  A 1.0 open is the _ex open with its options' password and
 * capacities and the other members at their defaults. */
BRIMLE_API int brimle_open_path_ex(brimle_archive** archive, const char* path, const brimle_open_options* options);
BRIMLE_API int brimle_open_fd_ex(brimle_archive** archive, int fd, const brimle_open_options* options);
BRIMLE_API int brimle_open_memory_ex(brimle_archive** archive, const void* data, size_t size,
                                     const brimle_open_options* options);
BRIMLE_API int brimle_open_callbacks_ex(brimle_archive** archive, const brimle_callbacks* callbacks,
                                        const brimle_open_options* options);

/* Since 1.1: why brimle_open_path() or brimle_open_fd() gave
 * BRIMLE_ERR_OPEN, from the errno the call left (read it at once): "no
 * such file", "permission denied", "a directory, not a regular file", "not
 * a regular file" (a pipe, a device), and so on; static storage, never
 * null.  On that failure errno is as the failed open left it, EISDIR for a
 * directory and EINVAL for any other file that is not regular. */
BRIMLE_API const char* brimle_open_error_text(int error_number);

/* Starts the handle over on `size` bytes at `data` (which must stay valid
 * and unchanged until the handle is closed or started over again), with the
 * options it was opened with, keeping its buffers: nothing is allocated, and
 * nothing of the archive read before carries over (not the open
 * directories, nor the end of a walk).  Bytes that an open would refuse
 * (see BRIMLE_OPEN_SCAN) give BRIMLE_ERR_NOT_ARCHIVE: the handle is started over all
 * the same, its walk ended with that status, and it may be started over
 * again.  For callers that read
 * many archives from memory one after another (a fuzzer, a collection
 * already in memory).  The handle may have been opened from any source; a
 * descriptor the library opened is closed. */
BRIMLE_API int brimle_reopen_memory(brimle_archive* archive, const void* data, size_t size);

/* Closes the handle and frees everything it holds; null is ignored. */
BRIMLE_API void brimle_close(brimle_archive* archive);

typedef enum brimle_entry_type {
  BRIMLE_ENTRY_MEMBER = 0,         /* a member file: its bytes come from brimle_read_data() */
  BRIMLE_ENTRY_DIRECTORY = 1,      /* a directory; the entries inside it follow */
  BRIMLE_ENTRY_DIRECTORY_END = 2,  /* the innermost open directory closes */
  BRIMLE_ENTRY_DESCRIPTION = 3,    /* an informational entry's description */
  /* since 1.1, with BRIMLE_OPEN_SCAN only: bytes the scan passed over, from
   * `offset`, `skipped_length` of them; `skipped_status` says why */
  BRIMLE_ENTRY_SKIPPED = 4
} brimle_entry_type;

/* brimle_entry's flags (since 1.1). */
#define BRIMLE_ENTRY_UNSAFE_NAME 0x1u /* see brimle_entry's path */
/* BRIMLE_ENTRY_SKIPPED: the range is another program's executable in front
 * of the archive (the file starts as a DOS or ELF program): no damage. */
#define BRIMLE_ENTRY_STUB 0x2u
/* BRIMLE_ENTRY_SKIPPED: the range is exactly one entry of a type this
 * library cannot read, passed over by its stored size; its header's fields
 * (method: the type byte, name, raw_name, path, sizes, date, time, crc)
 * are filled, and skipped_status is BRIMLE_ERR_UNSUPPORTED. */
#define BRIMLE_ENTRY_WHOLE 0x4u

/* One entry, in the handle's memory.  Every pointer in it, and the entry
 * itself, stays valid until the next call of brimle_next_entry(),
 * brimle_reopen_memory() or brimle_close() on the same handle; reading the
 * member's data does not move them.
 *
 * Fields are only ever added at the end.  A field marked "since 1.1" is
 * there when brimle_version() gives 1.1 or later: the library, not the
 * caller, makes the entry, so a program built against this header that
 * runs with a 1.0 library must not read it (a size field would not help:
 * it would lie beyond a 1.0 entry's end too). */
typedef struct brimle_entry {
  brimle_entry_type type;
  unsigned method;                 /* the type byte: 2, 3, 8, 9, 10 for members */
  const char* name;                /* the name as UTF-8 (from code page 437) */
  const unsigned char* raw_name;   /* the stored name bytes, without the NUL */
  size_t raw_name_length;
  /* UTF-8, the open directories and the name joined by '/'.  Not a path to
   * write to as it stands: when a stored name on the way is empty, "." or
   * "..", or holds '/', '\' or ':' (so "A/B" may be a member B inside A or
   * a member whose stored name is "A/B"), flags has BRIMLE_ENTRY_UNSAFE_NAME:
   * set for the entry whose own name is unsafe, for every member and
   * directory inside a directory whose name is unsafe (at any depth: the
   * disk writer writes nothing inside it), and for the directory end that
   * closes such a directory.  A description has no path and no flag.  The names the flag leaves clear are
   * each one file or directory of its level. */
  const char* path;
  unsigned depth;                  /* directories open around the entry */
  uint64_t offset;                 /* the entry's first byte, from where the reading began */
  uint32_t compressed_size;        /* stored data bytes */
  uint32_t uncompressed_size;      /* the size the header claims for the member */
  uint16_t dos_date;               /* the DOS date word */
  uint16_t dos_time;               /* the DOS time word */
  uint16_t crc;                    /* the CRC-16 stored for the member */
  const char* description;         /* BRIMLE_ENTRY_DESCRIPTION: the text shown, UTF-8 */
  unsigned flags;                  /* since 1.1: BRIMLE_ENTRY_ flags */
  /* since 1.1: BRIMLE_ENTRY_DESCRIPTION: the description's whole bytes in
   * code page 437, as stored (the text shown is cut, as the DOS program cut
   * it); null and 0 for other entries */
  const uint8_t* raw_description;
  size_t raw_description_length;
  /* since 1.1: BRIMLE_ENTRY_MEMBER: its data's first byte, from where the
   * reading began; 0 for other entries */
  uint64_t data_offset;
  /* since 1.1: BRIMLE_ENTRY_SKIPPED: the bytes passed over, from offset; 0
   * for other entries */
  uint64_t skipped_length;
  /* since 1.1: BRIMLE_ENTRY_SKIPPED: what the walk met at offset, which the
   * scan passed over: BRIMLE_ERR_BAD_MARKER, BRIMLE_ERR_UNSUPPORTED,
   * BRIMLE_ERR_CUT_HEADER or BRIMLE_ERR_BAD_NAME (BRIMLE_ERR_BAD_MARKER
   * for a stub too); brimle_status_text() gives its text.  0 for other
   * entries. */
  int skipped_status;
  /* since 1.1: BRIMLE_ENTRY_MEMBER and BRIMLE_ENTRY_DIRECTORY: dos_date and
   * dos_time as a moment, in seconds since 1970-01-01 00:00 UTC.  The words
   * are taken as local time (the TZ in force when the entry is taken) and
   * converted as the DOS program converts them when it stamps a file it
   * writes (mktime, daylight saving time left to it): a field out of its
   * range rolls over into the next (month 0 is December of the year
   * before, day 31 of April is May 1, the seconds field 30 is 60 seconds,
   * hour 24 is the next day), so every pair of words gives a moment, and
   * the one the DOS program gives the file.  -1 when the C library cannot
   * represent the moment.  0 for other entries.  The handle keeps the local
   * midnight of the dates it met: a change of TZ during a walk applies to
   * the dates not met before. */
  int64_t mtime;
} brimle_entry;

/* Takes the next entry into *entry.  Gives BRIMLE_OK with the entry,
 * BRIMLE_END at the end-of-archive entry (and at every call after it), or an
 * error when the walk cannot go on (then at every call after it too; *entry
 * is then null).  BRIMLE_ERR_TOO_DEEP ends the walk like the others, and so
 * does BRIMLE_ERR_READ from brimle_read_data().  An error that ended the walk
 * is also what brimle_read_data() and brimle_skip_data() give from then on.
 * The rest of the current member's data, if any, is passed over.  A header
 * that ends exactly where the archive ends is taken whole. */
BRIMLE_API int brimle_next_entry(brimle_archive* archive, const brimle_entry** entry);

/* Reads up to `size` decoded bytes of the current member into `buffer`.
 * Gives the number of bytes read, 0 when the member's bytes are all out (see
 * brimle_member_status()), or a negative brimle_status: BRIMLE_ERR_ARGUMENT
 * for a `size` of 0 (0 means the end; nothing changes), BRIMLE_ERR_READ,
 * the error that ended the walk, or BRIMLE_ERR_STATE when the current entry
 * is not a member.  No more bytes than the header's uncompressed size come
 * out: data that decodes to more stops there (BRIMLE_ERR_SIZE). */
BRIMLE_API long brimle_read_data(brimle_archive* archive, void* buffer, size_t size);

/* Since 1.1: hands out the next block of the current member's decoded bytes
 * where the library holds them, without a copy: *data and *size are set to
 * the block, which stays valid until the next call on the handle.  Gives 1
 * with a block (never empty), 0 at the end of the member's bytes (then
 * *data is null, *size 0, and brimle_member_status() gives the verdict), or
 * the negative statuses of brimle_read_data().  The size of a block is the
 * library's choice (a stored member may come in one piece);
 * brimle_read_data() and brimle_read_block() may be mixed on one member,
 * and each gives the bytes the other has not. */
BRIMLE_API int brimle_read_block(brimle_archive* archive, const void** data, size_t* size);

/* Since 1.1: how far the handle has read into its archive, for a progress
 * figure: the bytes taken from the source, counted from where the reading
 * began, less any it moved back over and plus any it moved past.  It runs
 * ahead of the entries by up to one input chunk (20,000 bytes with the
 * default options) and reaches the archive's size once the walk has read
 * to its end.  0 for a null handle. */
BRIMLE_API uint64_t brimle_bytes_consumed(const brimle_archive* archive);

/* The current member's verdict once brimle_read_data() has given 0:
 * BRIMLE_OK, or the first that holds of BRIMLE_ERR_CUT_SHORT (the archive
 * ends inside its data), BRIMLE_ERR_DATA (damaged data), BRIMLE_ERR_SIZE
 * (more or fewer bytes than the header's uncompressed size) and
 * BRIMLE_ERR_CRC (the CRC-16 does not match); BRIMLE_ERR_LIMIT when a cap
 * of brimle_open_options stopped it first (its CRC is then not judged).  A size that is wrong comes
 * before the CRC, which then fails almost always too: the size says what
 * is wrong.  Data that decodes to more than the header's size is not read
 * on, so its CRC is not judged.  Besides: BRIMLE_ERR_READ once
 * brimle_read_data() has given it; BRIMLE_ERR_STATE (-13) when the
 * current entry is not a member, before its bytes are all out, and after
 * brimle_skip_data(); BRIMLE_ERR_ARGUMENT for a null handle. */
BRIMLE_API int brimle_member_status(brimle_archive* archive);

/* Since 1.1: the CRC-16 of the current member's decoded bytes, into *crc,
 * to set beside the one its header stores (brimle_entry's crc) when the
 * verdict is BRIMLE_ERR_CRC.  Gives BRIMLE_OK once brimle_member_status()
 * gives BRIMLE_OK, BRIMLE_ERR_CRC, BRIMLE_ERR_SIZE, BRIMLE_ERR_DATA or
 * BRIMLE_ERR_CUT_SHORT (the CRC of the bytes that came out); otherwise
 * BRIMLE_ERR_STATE (or BRIMLE_ERR_ARGUMENT for a null handle or `crc`), and
 * *crc is left as it was. */
BRIMLE_API int brimle_member_crc(brimle_archive* archive, uint16_t* crc);

/* Passes over the rest of the current member's data: brimle_read_data()
 * then gives 0, and the next brimle_next_entry() takes the entry behind it.
 * BRIMLE_ERR_STATE when the current entry is not a member; the error that
 * ended the walk once one has. */
BRIMLE_API int brimle_skip_data(brimle_archive* archive);

/* ---- Extraction (since 1.1) ------------------------------------------------
 *
 * brimle_extract() and brimle_extract_entry() write members into a directory
 * tree safely:
 * - every entry name becomes one file or directory of its level, or
 *   nothing: a name that is empty, "." or "..", or holds '/', '\' or ':'
 *   (BRIMLE_ENTRY_UNSAFE_NAME) is refused, and nothing inside a directory
 *   so named is written;
 * - below `dir`, every level and file is made and opened relative to its
 *   parent, and no symbolic link is followed: a link standing at a member's
 *   or a directory's name is left alone and the member is not written;
 * - a member is written under a temporary name in its level (".brimle-"
 *   and twelve hex digits, longer than any stored name) and takes its name
 *   only when it is whole, by a rename: an existing file is never truncated
 *   or written in place, and is replaced only as the overwrite policy says,
 *   only when it is a regular file with a write permission bit (tested as
 *   bits: also for root), and never when it is the archive being read (a
 *   handle opened from a path or a descriptor knows its file);
 * - a member whose bytes come out wrong is removed, or kept as NAME.damaged
 *   (NAME.damaged.1, ... up to .99: nothing that stands at those names is
 *   replaced) with BRIMLE_EXTRACT_KEEP_DAMAGED;
 * - each member file gets its DOS date and time, and each directory gets its
 *   own once its contents are written.
 * Names are converted from code page 437 to UTF-8.  A handle that extracts
 * allocates its writing state once, at its first extraction call (about
 * 300 KiB), and keeps it until it is closed; handles extract at once in
 * separate threads without any lock. */

/* The most directory levels below `dir` an extraction writes (each level
 * takes a name and a '/' of the writer's 1024 bytes of room for names):
 * entries deeper down are refused as BRIMLE_EXTRACT_UNSAFE_DIRECTORY, and a
 * path whose names outgrow the room as BRIMLE_EXTRACT_UNSAFE_NAME. */
#define BRIMLE_EXTRACT_MAX_DEPTH 512

/* The longest `dir` an extraction takes, in bytes (without its NUL). */
#define BRIMLE_EXTRACT_DIR_MAX 4095

/* How an existing file at a member's name is treated
 * (brimle_extract_options.overwrite). */
#define BRIMLE_OVERWRITE_NEVER 0  /* kept; the member is declined (the default) */
#define BRIMLE_OVERWRITE_ALWAYS 1 /* replaced */
#define BRIMLE_OVERWRITE_ASK 2    /* the ask callback decides */

/* The answers of the ask callback. */
#define BRIMLE_REPLACE_YES 0  /* replace this file */
#define BRIMLE_REPLACE_NO 1   /* keep this file */
#define BRIMLE_REPLACE_ALL 2  /* replace this one and every later one, without asking */
#define BRIMLE_REPLACE_NONE 3 /* keep this one and every later one, without asking */
/* since 1.1: write this member under the new name the callback put in
 * rename_buffer (see brimle_extract_options) instead */
#define BRIMLE_REPLACE_RENAME 4

/* The longest new name an ask callback gives with BRIMLE_REPLACE_RENAME, in
 * bytes (without its NUL). */
#define BRIMLE_EXTRACT_NAME_MAX 255

/* brimle_extract_options.flags. */
#define BRIMLE_EXTRACT_MAKE_DIR 0x1u     /* make `dir` and its missing parents (links in `dir`
                                            as given are followed: it is the caller's path) */
#define BRIMLE_EXTRACT_JUNK_PATHS 0x2u   /* every member into `dir` itself; directories make nothing */
#define BRIMLE_EXTRACT_KEEP_DAMAGED 0x4u /* keep a member whose bytes came out wrong as NAME.damaged */

/* What happened to an entry (brimle_extract_result.outcome). */
typedef enum brimle_extract_outcome {
  BRIMLE_EXTRACT_WRITTEN = 0,          /* the member was written whole and took its name */
  BRIMLE_EXTRACT_DECLINED = 1,         /* an existing file at its name was kept, as the policy or
                                          the answer said */
  BRIMLE_EXTRACT_UNSAFE_NAME = 2,      /* its own name is refused (or does not fit the writer's
                                          room): nothing made */
  BRIMLE_EXTRACT_UNSAFE_DIRECTORY = 3, /* a directory it lies in is refused: nothing made */
  BRIMLE_EXTRACT_CANNOT_CREATE = 4,    /* nothing made: a link, a directory, a device, a read-only
                                          file or the archive itself stands at the name, its level
                                          could not be made or entered, or the file could not be made */
  BRIMLE_EXTRACT_NAME_TAKEN = 5,       /* written whole, but something else came to stand at its
                                          name meanwhile: the file was removed, that was left */
  BRIMLE_EXTRACT_WRITE_FAILED = 6,     /* writing the file failed (a full disk): removed */
  BRIMLE_EXTRACT_DAMAGED_KEPT = 7,     /* its bytes came out wrong (status says how): kept at path,
                                          NAME.damaged... */
  BRIMLE_EXTRACT_DAMAGED_REMOVED = 8,  /* its bytes came out wrong: removed */
  BRIMLE_EXTRACT_NOT_REMOVED = 9       /* its bytes came out wrong or a write failed (status says
                                          which), and its temporary file could not be removed */
} brimle_extract_outcome;

/* One entry's result, handed to the result callback; valid during the call.
 * The library makes it: fields are only ever added at the end. */
typedef struct brimle_extract_result {
  const brimle_entry* entry;      /* the member (or a refused directory) */
  /* The path written, or the path that was refused or could not be made:
   * `dir` as given (with a '/' behind it), the directory levels and the
   * name, in UTF-8; a kept damaged member's ends in its .damaged name.
   * For a name refused as unsafe it holds `dir` and the levels entered. */
  const char* path;
  brimle_extract_outcome outcome;
  /* BRIMLE_OK when the member was written or declined; for a member whose
   * bytes came out wrong, its verdict (as brimle_member_status() gives it,
   * or BRIMLE_ERR_READ); BRIMLE_ERR_WRITE for the other outcomes. */
  int status;
  uint64_t bytes_written;         /* decoded bytes written to the file */
  uint64_t bytes_consumed;        /* brimle_bytes_consumed() after the entry */
} brimle_extract_result;

/* The options of an extraction, growable as brimle_open_options is: its first
 * member is its size in the caller's build, a newer caller's unknown members
 * must be zero, and BRIMLE_EXTRACT_OPTIONS_INIT(&options) fills it. */
typedef struct brimle_extract_options {
  size_t size;        /* sizeof(brimle_extract_options) in the caller's build */
  unsigned flags;     /* BRIMLE_EXTRACT_ flags; 0 by default */
  unsigned overwrite; /* BRIMLE_OVERWRITE_NEVER (the default), _ALWAYS or _ASK */
  /* BRIMLE_OVERWRITE_ASK: asked for each existing writable regular file at
   * a member's name (`path` as in brimle_extract_result), before anything is
   * written; gives a BRIMLE_REPLACE_ answer (any other value is "no").  ALL
   * and NONE hold for the rest of the handle's extractions.  The callback
   * must not call the library on this handle. */
  int (*ask)(void* user, const brimle_entry* entry, const char* path);
  /* Called once for every member extracted or refused, and for a directory
   * whose own name is refused (its contents are then reported as
   * BRIMLE_EXTRACT_UNSAFE_DIRECTORY); null for none.  The callback must not
   * call the library on this handle. */
  void (*result)(void* user, const brimle_extract_result* result);
  /* Called after each block of a member is written, with the member's
   * decoded bytes written so far and brimle_bytes_consumed(): for a progress
   * figure inside a large member; null for none. */
  void (*progress)(void* user, const brimle_entry* entry, uint64_t bytes_written, uint64_t bytes_consumed);
  void* user;         /* passed to the callbacks */
  /* since 1.1: where the ask callback writes a new name for the member
   * before it answers BRIMLE_REPLACE_RENAME: rename_size bytes, the name
   * and a NUL, at most BRIMLE_EXTRACT_NAME_MAX bytes.  The name is one name
   * in the member's directory, in the archive's code page 437 (ASCII is the
   * same), and is checked by the rules of stored names: a name refused
   * gives BRIMLE_EXTRACT_UNSAFE_NAME; a file that stands at the new name is
   * asked about again.  Null (the default): BRIMLE_REPLACE_RENAME is "no". */
  char* rename_buffer;
  size_t rename_size;
} brimle_extract_options;

/* Sets the `size` bytes at `options` to the defaults (no flags, overwrite
 * never, no callbacks) and options->size to `size`.  Call it through
 * BRIMLE_EXTRACT_OPTIONS_INIT. */
BRIMLE_API void brimle_extract_options_init(brimle_extract_options* options, size_t size);
#define BRIMLE_EXTRACT_OPTIONS_INIT(options) brimle_extract_options_init((options), sizeof *(options))

/* Extracts the rest of the archive, from the walk's current position, into
 * the directory `dir` ("" is the current directory); `options` may be null
 * for the defaults.  Takes the entries with brimle_next_entry() up to the
 * end of the walk: each directory is made, each member written (the current
 * entry too, when its data is untouched), and the result callback called
 * for each.  The members after one that fails are still extracted, but the
 * extraction stops when a total cap of brimle_open_options is spent.
 * Gives BRIMLE_OK when the walk reached the end-of-archive entry and every
 * member was written or declined; otherwise the error that ended the walk
 * (BRIMLE_ERR_NO_END, BRIMLE_ERR_READ, ...), BRIMLE_ERR_LIMIT when the total
 * cap stopped it, or else the status of the first member that failed
 * (BRIMLE_ERR_WRITE, BRIMLE_ERR_CRC, ...).  BRIMLE_ERR_ARGUMENT for a null
 * handle or `dir`, or options that are not valid (an unknown flag or
 * overwrite policy, BRIMLE_OVERWRITE_ASK without ask, a size too small for
 * the members up to `overwrite`); BRIMLE_ERR_WRITE when `dir` is not a
 * directory that can be opened (or cannot be made, with
 * BRIMLE_EXTRACT_MAKE_DIR) or is 4096 bytes or longer: brimle_error_string()
 * says which; BRIMLE_ERR_NO_MEMORY when the writing state cannot be
 * allocated.  Directories the archive leaves open get their dates at the
 * end. */
BRIMLE_API int brimle_extract(brimle_archive* archive, const char* dir, const brimle_extract_options* options);

/* Extracts the current entry alone into `dir`, for a caller that walks with
 * brimle_next_entry() and picks entries (by name patterns, say): a member is
 * written, a directory is made, and either way the directory levels it lies
 * in are made as brimle_extract() makes them (with BRIMLE_EXTRACT_JUNK_PATHS
 * a member goes into `dir` itself and a directory makes nothing).  The
 * levels the walk has left get their dates at the next extraction call on
 * the handle or at brimle_close().  Calls the result callback as
 * brimle_extract() does.  Gives BRIMLE_OK when the member was written or
 * declined, or the directory made; BRIMLE_ERR_WRITE when it was refused or
 * could not be made or written (a directory inside a refused one gives it
 * without a result call: the refused one had that); the member's verdict (BRIMLE_ERR_CRC,
 * BRIMLE_ERR_DATA, BRIMLE_ERR_SIZE, BRIMLE_ERR_CUT_SHORT, BRIMLE_ERR_LIMIT)
 * when its bytes came out wrong; BRIMLE_ERR_READ or the error that ended the
 * walk; BRIMLE_ERR_STATE when there is no current entry, it is a directory
 * end or a description, or some of the member's data was read or passed
 * over already; and the argument, directory and memory errors of
 * brimle_extract(). */
BRIMLE_API int brimle_extract_entry(brimle_archive* archive, const char* dir, const brimle_extract_options* options);

/* The text of the handle's last error, or "" when there was none since the
 * last success: an entry taken, or a member whose verdict is BRIMLE_OK,
 * clears it.  Since 1.1 it says where:
 *   "PATH at offset N: TEXT"  a member's failure (its verdict, or a read that
 *                             failed inside it) and a directory nested too
 *                             deep; PATH is the entry's path (its name when
 *                             the path did not fit), N its offset (the
 *                             entry's first byte, as in brimle_entry);
 *   "at offset N: TEXT"       a failure of the walk, N the offset of the
 *                             entry that failed (or where the archive ended);
 *   "TEXT"                    a call that does not fit (BRIMLE_ERR_ARGUMENT,
 *                             BRIMLE_ERR_STATE) and BRIMLE_ERR_NOT_ARCHIVE.
 * TEXT is brimle_status_text() of the status, or a longer text saying the
 * cause ("cannot read the archive: its source failed to move (seek)").  When
 * a read or move of a descriptor source failed, ": " and the system's text
 * for the errno follow (see brimle_errno()).  The text is in the handle and
 * stays valid until the next call on it. */
BRIMLE_API const char* brimle_error_string(const brimle_archive* archive);

/* ---- Recovery scan, self-extracting files and stubs (since 1.1) -------------
 *
 * Every open finds our self-extracting files: a file that does not start
 * with an entry marker but holds, in its first 65536 bytes, the settings
 * block of a brimle program made self-extracting, whose archive offset
 * points at an entry marker, is walked from there.  Entry offsets stay
 * counted from where the reading began (the file's first byte), as are
 * brimle_bytes_consumed() and every offset below.  A stream (a pipe, or
 * callbacks without a seek) reaches such an archive too, by reading
 * forward: the block lies in front of the archive it points to.  Looking
 * for the block moves a source that seeks back to where the reading began:
 * a move that fails there makes the open give BRIMLE_ERR_READ (a read that
 * fails opens, and the walk gives BRIMLE_ERR_READ, as at the first byte).
 *
 * Without BRIMLE_OPEN_SCAN, any other file whose first byte is not the
 * entry marker gives BRIMLE_ERR_NOT_ARCHIVE at open: another program's
 * executable with an archive appended too.  Finding that archive means
 * taking the first bytes in the program that look like entries for the
 * archive, a guess that the caller asks for with the scan flag, not one
 * the library makes by default.
 *
 * BRIMLE_OPEN_SCAN, a flag of brimle_open_options.flags: the recovery walk.
 * Where the walk meets a byte other than the entry marker, an entry of a
 * type it cannot read, a header cut short or a name without its end, the
 * library looks for the next plausible entry behind it (an entry marker, a
 * known type, a name of printable bytes ended by a NUL, sizes within the
 * archive, and a plausible entry or the archive's end behind it) and goes
 * on there.  Each range passed over is an entry of type
 * BRIMLE_ENTRY_SKIPPED; an entry of a type the library cannot read whose
 * header holds up is passed over whole (flag BRIMLE_ENTRY_WHOLE).  When
 * nothing is found behind the damage, the skipped range runs to the
 * archive's end and the walk then ends with the status of what stopped it
 * (BRIMLE_ERR_NO_END behind a whole entry); a read or a move that fails
 * during the scan ends the walk with BRIMLE_ERR_READ instead of a skipped
 * range.  With the flag a file that does not start with an entry marker
 * (an archive damaged at its start, or one behind another program's
 * executable) opens when an entry is found in it, and its first entry is
 * the skipped range from offset 0 (with BRIMLE_ENTRY_STUB for an
 * executable); when none is found the open gives BRIMLE_ERR_NOT_ARCHIVE.
 * The scan reads back and ahead, and measures the source's length with a
 * few moves past its end, so it needs a source that seeks: on a stream the
 * flag gives BRIMLE_ERR_STATE at open.  Scanned archives that are not
 * damaged give the same entries as without the flag. */
#define BRIMLE_OPEN_SCAN 0x1u

/* Whether `size` bytes at `data`, a file's first bytes, look like a PUX
 * archive, without opening it: no allocation, no state, no reads beyond the
 * bytes given.  Gives 1 for a plain archive (its first byte is the entry
 * marker; *offset set to 0), 2 for one of our self-extracting files (a
 * settings block marked self-extracting in the first 65536 bytes, whose
 * archive offset lies inside the bytes given with an entry marker there;
 * *offset set to that offset), 0 for anything else (*offset left as it
 * is), or BRIMLE_ERR_ARGUMENT for null data with a size other than 0.
 * `offset` may be null.  Give the file's first BRIMLE_PROBE_BYTES bytes, or
 * the whole file when it is shorter: a block's offset has 16 bits, so no
 * more are ever needed, and with fewer a self-extracting file may look like
 * none.  It says what the opens find without BRIMLE_OPEN_SCAN, but does
 * not walk the archive: bytes that pass may still be damaged further on. */
#define BRIMLE_PROBE_BYTES 65536u
BRIMLE_API int brimle_probe(const void* data, size_t size, uint64_t* offset);

/* ---- Random access (since 1.1) ---------------------------------------------
 *
 * A listing keeps a position token for each entry it wants again; a later
 * brimle_seek_entry() on a handle of the same archive bytes puts the walk
 * at that entry, without walking to it from the start: the next
 * brimle_next_entry() gives it with the same path, depth, flags and fields
 * as the whole walk did, its bytes read the same, and the walk goes on from
 * there (the entries behind it, and the directory ends that close the
 * directories around it).
 *
 * A token holds only offsets and a few bytes, no pointer: it may be copied,
 * stored and handed to another handle.  It is valid for the same archive
 * bytes only (a handle opened on them from any seekable source, with the
 * same password); a token of other bytes is refused when its check does
 * not match what stands at its offset. */

/* "Nothing there" in a token's parent and previous. */
#define BRIMLE_POSITION_NONE UINT64_MAX

/* Bits of brimle_position's `carried`: which of its carried bytes are
 * known.  A byte is unknown when a member before the entry that hands it on
 * was passed over rather than read to its end; brimle_seek_entry() then
 * decodes the members before the entry only when the entry's own data
 * needs the byte. */
#define BRIMLE_CARRIED_REPEAT 0x1u /* repeat_byte is known */
#define BRIMLE_CARRIED_LZW 0x2u    /* lzw_byte is known */

/* The position of one entry.  `size` comes first so that the struct can
 * grow: the caller sets it to sizeof(brimle_position) before
 * brimle_entry_position() fills the rest, and brimle_seek_entry() refuses a
 * token whose size is smaller than the fields it needs.  The other fields
 * are the library's; a caller reads them (a listing may show the offset)
 * but changes none. */
typedef struct brimle_position {
  size_t size;
  uint64_t offset;        /* the entry's marker, as brimle_entry's offset */
  uint64_t parent;        /* the marker of the directory it lies in, or BRIMLE_POSITION_NONE */
  /* the marker of the last member before it whose method hands state on to
   * the members behind it (3, 8, 9 and 10), or BRIMLE_POSITION_NONE */
  uint64_t previous;
  uint32_t depth;         /* directories open around the entry (a directory end: with the one it closes) */
  uint16_t check;         /* CRC-16 of the entry's type and header fields */
  uint8_t type;           /* the entry's type byte */
  uint8_t carried;        /* BRIMLE_CARRIED_ bits */
  uint8_t repeat_byte;    /* the run-length repeat byte the members before leave (methods 3, 8, 10) */
  uint8_t lzw_byte;       /* the LZW decoder's last first byte the members before leave (methods 8, 9) */
} brimle_position;

/* Fills *position (whose size the caller has set) with the token of the
 * current entry: the one the last brimle_next_entry() gave.  Reading the
 * member's bytes first makes its carried bytes known when the walk had
 * passed over members before it.  Gives BRIMLE_OK; BRIMLE_ERR_ARGUMENT for a
 * null handle or position, or a size smaller than sizeof(brimle_position)
 * (nothing is written then); BRIMLE_ERR_STATE when there is no current
 * entry (before the first, after the end, after an error that ended the
 * walk). */
BRIMLE_API int brimle_entry_position(brimle_archive* archive, brimle_position* position);

/* Puts the walk at the entry of `token`: `enclosing` holds the tokens of
 * the directories open around it, outermost first (enclosing_count of them:
 * its depth; null when 0).  Their names are read back from the archive, so
 * the entry's path is rebuilt.  The current member, if any, is left; an
 * error that had ended the walk no longer stands after a seek that
 * succeeds.  Gives BRIMLE_OK, and then the next brimle_next_entry() gives the
 * entry; or
 *   BRIMLE_ERR_ARGUMENT    a null handle or token, a null `enclosing` with a
 *                          count, a token smaller than sizeof(brimle_position),
 *                          a depth that is not enclosing_count, an enclosing
 *                          token that is not a directory, not at its depth or
 *                          not the parent of the next, or a token whose
 *                          check does not match the entry at its offset, or
 *                          with no whole entry there (beyond the archive's end,
 *                          a header cut short, a type this library cannot handle);
 *   BRIMLE_ERR_BAD_MARKER  no entry marker at a token's offset;
 *   BRIMLE_ERR_STATE       the archive is read forward only (a pipe, callbacks
 *                          without a seek);
 *   BRIMLE_ERR_READ        the source failed to read or to move.
 * An error in the tokens themselves (BRIMLE_ERR_ARGUMENT before any byte is
 * read) and BRIMLE_ERR_STATE change nothing; after an error found in the
 * archive's bytes the walk is over (brimle_next_entry() gives the error)
 * until a seek succeeds. */
BRIMLE_API int brimle_seek_entry(brimle_archive* archive, const brimle_position* token,
                                 const brimle_position* enclosing, size_t enclosing_count);

/* Since 1.1: the errno of the read or move of a descriptor source (from
 * brimle_open_path or brimle_open_fd) that caused the handle's last error;
 * 0 when the last error had no such cause, when there was none since the
 * last success (cleared with brimle_error_string()), for the other
 * sources (callbacks give no errno) and for a null handle. */
BRIMLE_API int brimle_errno(const brimle_archive* archive);

/* Since 1.1: where the handle's last error happened, counted as entry
 * offsets are: the failing entry's offset for a member's verdict (or a
 * directory nested too deep), the offset at which the walk met what ended
 * it (a byte that is no marker, a header cut short, the end of the archive
 * where the end-of-archive entry is due, which may lie beyond the archive's
 * last byte when a member's stored size runs past it).  It is the N of
 * brimle_error_string()'s "at offset N".  BRIMLE_POSITION_NONE when the
 * error has no place in the archive (a call out of order, a bad argument,
 * an extraction's output directory), when there was no error since the
 * last success, and for a null handle. */
BRIMLE_API uint64_t brimle_error_offset(const brimle_archive* archive);

/* Since 1.1: reads what is left of the current member, whole, into
 * `buffer`, which must hold `size` bytes.  `size` must be at least what the
 * member can still give: its header's uncompressed size, or less under a
 * cap of brimle_open_options, less the bytes already read from it (by
 * brimle_read_data() or brimle_read_block(); `buffer` may be null when that
 * is 0).  Gives the number of bytes read, which is what the member decoded
 * to up to that size (fewer when it decodes to fewer, or fails); then, as
 * after brimle_read_data() has given 0, brimle_member_status() gives the
 * verdict (BRIMLE_OK, BRIMLE_ERR_CRC, ...).  0 when the member's bytes were
 * all out already.  Errors: BRIMLE_ERR_ARGUMENT for a null handle, a buffer
 * too small or a member too large for a long, with nothing read;
 * BRIMLE_ERR_STATE when the current entry is not a member; BRIMLE_ERR_READ
 * when the source fails (the bytes read before are in the buffer but not
 * counted; the walk is over), and the error that ended the walk.  The
 * count, not the verdict, is what it gives, as brimle_read_data() does: a
 * member that fails its check still gives its bytes, which the caller may
 * want (a damaged text), and the verdict is where it always is. */
BRIMLE_API long brimle_read_all(brimle_archive* archive, void* buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* BRIMLE_H */
