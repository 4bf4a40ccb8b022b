/* Times brimle_read_all of one member of an archive file inside this
 * process, through the public C API alone (the same call the Python
 * package's Archive.read makes): the best of five reads, in ms and MB/s.
 *   read_member ARCHIVE MEMBER */
#include <brimle.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Reads the member `name` of `path` whole into `buffer`; gives its size, or
 * -1 when it is not there or does not read well. */
static long readOnce(const char* path, const char* name, void** buffer, size_t* room) {
  brimle_archive* a = NULL;
  if (brimle_open_path(&a, path, NULL) != BRIMLE_OK) return -1;
  const brimle_entry* e = NULL;
  long got = -1;
  while (brimle_next_entry(a, &e) == BRIMLE_OK) {
    if (e->type != BRIMLE_ENTRY_MEMBER || strcmp(e->path, name) != 0) continue;
    if (*room < e->uncompressed_size) {
      free(*buffer);
      *room = e->uncompressed_size;
      *buffer = malloc(*room);
      if (*buffer == NULL) break;
    }
    got = brimle_read_all(a, *buffer, *room);
    if (got < 0 || brimle_member_status(a) != BRIMLE_OK) got = -1;
    break;
  }
  brimle_close(a);
  return got;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: read_member ARCHIVE MEMBER\n");
    return 2;
  }
  void* buffer = NULL;
  size_t room = 0;
  double best = 1e30;
  long size = 0;
  for (int i = 0; i < 5; ++i) {
    const double start = now();
    size = readOnce(argv[1], argv[2], &buffer, &room);
    const double took = now() - start;
    if (size < 0) {
      fprintf(stderr, "read_member: %s: no member %s that reads well\n", argv[1], argv[2]);
      return 1;
    }
    if (took < best) best = took;
  }
  printf("C API brimle_read_all %.1f MB/s (%.1f ms)\n", (double)size / best / 1e6, best * 1000);
  free(buffer);
  return 0;
}
