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
  BRIMLE_ERR_TOO_DEEP = -14,      /* directories nest deeper than 1024 levels, or a path
                                     outgrows its 8192 bytes of room */
  BRIMLE_ERR_SIZE = -15,          /* since 1.1: the member decodes to more or fewer bytes
                                     than its header's uncompressed size */
  BRIMLE_ERR_NOT_ARCHIVE = -16,   /* since 1.1: the bytes do not start with an entry marker */
  BRIMLE_ERR_LIMIT = -17          /* since 1.1: a cap of brimle_open_options stopped the member */
} brimle_status;

/* A short English text for a status; static storage, never null. */
BRIMLE_API const char* brimle_status_text(int status);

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
 * its first byte is not the entry marker (another kind of file, or an
 * archive behind a self-extract stub, which the library does not look
 * for).  An empty archive opens, and its walk gives BRIMLE_ERR_NO_END; a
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
 * directories, nor the end of a walk).  Bytes whose first byte is not the
 * entry marker give BRIMLE_ERR_NOT_ARCHIVE: the handle is started over all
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
  BRIMLE_ENTRY_DESCRIPTION = 3     /* an informational entry's description */
} brimle_entry_type;

/* brimle_entry's flags (since 1.1). */
#define BRIMLE_ENTRY_UNSAFE_NAME 0x1u /* see brimle_entry's path */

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

/* Passes over the rest of the current member's data: brimle_read_data()
 * then gives 0, and the next brimle_next_entry() takes the entry behind it.
 * BRIMLE_ERR_STATE when the current entry is not a member; the error that
 * ended the walk once one has. */
BRIMLE_API int brimle_skip_data(brimle_archive* archive);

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

/* Since 1.1: the errno of the read or move of a descriptor source (from
 * brimle_open_path or brimle_open_fd) that caused the handle's last error;
 * 0 when the last error had no such cause, when there was none since the
 * last success (cleared with brimle_error_string()), for the other
 * sources (callbacks give no errno) and for a null handle. */
BRIMLE_API int brimle_errno(const brimle_archive* archive);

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
