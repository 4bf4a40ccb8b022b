/* SPDX-License-Identifier: MIT
 * Copyright (c) the BRIMLE developers; the license is in LICENSE. */
/* _brimle: the extension module under the brimle package.  One Reader is one
 * libbrimle handle over a path, a buffer or a Python file object; the
 * package's Archive (brimle/__init__.py) builds the zipfile-like face on
 * Readers.  Written against the stable ABI of Python 3.11.
 *
 * Every call into the engine runs with the GIL released and the Reader's
 * own lock held, so threads sharing a Reader take turns and threads on
 * different Readers run at once.  A file object is read through the C API's
 * callbacks, which take the GIL only for the call of its read or seek. */
#define Py_LIMITED_API 0x030B0000
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "brimle.h"

/* A member read whole is given a buffer of its header's size at once up to
 * this size; a larger claim is read in growing pieces, so a header that
 * lies about its size does not make the reader allocate it. */
#define READ_ALL_PREALLOCATE ((size_t)64 << 20)
/* The first piece of a member read in pieces. */
#define READ_PIECE ((size_t)1 << 20)

/* The exception classes of the package, by status (set by _set_errors). */
static PyObject* error_classes = NULL;  /* dict: int -> class */
static PyObject* error_default = NULL;  /* brimle.Error */

static PyObject* raise_status(int status, const char* text) {
  PyObject* cls = NULL;
  if (error_classes != NULL) {
    PyObject* key = PyLong_FromLong(status);
    if (key == NULL) return NULL;
    cls = PyDict_GetItemWithError(error_classes, key);
    Py_DECREF(key);
    if (cls == NULL && PyErr_Occurred()) return NULL;
  }
  if (cls == NULL) cls = error_default != NULL ? error_default : PyExc_RuntimeError;
  PyObject* exc = PyObject_CallFunction(cls, "is", status, text != NULL ? text : brimle_status_text(status));
  if (exc == NULL) return NULL;
  PyErr_SetObject((PyObject*)Py_TYPE(exc), exc);
  Py_DECREF(exc);
  return NULL;
}

typedef enum { SOURCE_PATH, SOURCE_BUFFER, SOURCE_FILE } source_kind;

typedef struct {
  PyObject_HEAD
  brimle_archive* handle;
  PyThread_type_lock lock;
  source_kind kind;
  Py_buffer view;        /* SOURCE_BUFFER: held until close */
  int have_view;
  PyObject* file;        /* SOURCE_FILE */
  PyObject* pending;     /* an exception a file object's call raised */
  int forward_only;
  int deferred;          /* a read's error met after bytes were placed: the
                            next readinto raises it; 0 when none */
} Reader;

/* ---- the lock ------------------------------------------------------------ */

static void lock_reader(Reader* r) {
  if (!PyThread_acquire_lock(r->lock, NOWAIT_LOCK)) {
    Py_BEGIN_ALLOW_THREADS
    PyThread_acquire_lock(r->lock, WAIT_LOCK);
    Py_END_ALLOW_THREADS
  }
}

static void unlock_reader(Reader* r) { PyThread_release_lock(r->lock); }

/* ---- file objects through the callbacks ---------------------------------- */

/* Takes the exception raised (the GIL held) and keeps the first one. */
static PyObject* take_exception(void) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == NULL) return NULL;
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != NULL && traceback != NULL) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return value;
}

static void keep_pending(Reader* r) {
  PyObject* exc = take_exception();
  if (r->pending == NULL) r->pending = exc;
  else Py_XDECREF(exc);
}

static long file_read(void* user, void* buffer, size_t size) {
  Reader* r = (Reader*)user;
  PyGILState_STATE gil = PyGILState_Ensure();
  long result = -1;
  PyObject* data = PyObject_CallMethod(r->file, "read", "n", (Py_ssize_t)size);
  if (data == NULL) {
    keep_pending(r);
  } else {
    Py_buffer view;
    if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) != 0) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "the file object's read() gave %s, not bytes", Py_TYPE(data) == NULL ? "?" : "another type");
      keep_pending(r);
    } else {
      if ((size_t)view.len <= size) {
        memcpy(buffer, view.buf, (size_t)view.len);
        result = (long)view.len;
      } else {
        PyErr_SetString(PyExc_ValueError, "the file object's read() gave more bytes than it was asked for");
        keep_pending(r);
      }
      PyBuffer_Release(&view);
    }
    Py_DECREF(data);
  }
  PyGILState_Release(gil);
  return result;
}

static int file_seek(void* user, int64_t distance) {
  Reader* r = (Reader*)user;
  if (r->forward_only) return -1;
  PyGILState_STATE gil = PyGILState_Ensure();
  int result = -1;
  PyObject* pos = PyObject_CallMethod(r->file, "seek", "Li", (long long)distance, 1);
  if (pos == NULL) {
    if (distance != 0) keep_pending(r);
    else PyErr_Clear();
  } else {
    Py_DECREF(pos);
    result = 0;
  }
  PyGILState_Release(gil);
  return result;
}

/* After an engine call on a file source: raises the file object's own
 * exception as the cause of the package's error. */
static PyObject* raise_handle(Reader* r, int status) {
  const char* text = r->handle != NULL ? brimle_error_string(r->handle) : NULL;
  if (text != NULL && text[0] == '\0') text = NULL;
  PyObject* cause = r->pending;
  r->pending = NULL;
  raise_status(status, text);
  if (cause != NULL) {
    PyObject* exc = take_exception();
    if (exc != NULL) {
      PyException_SetCause(exc, cause);
      PyErr_SetObject((PyObject*)Py_TYPE(exc), exc);
      Py_DECREF(exc);
    } else Py_DECREF(cause);
  }
  return NULL;
}

/* ---- Reader ------------------------------------------------------------- */

static int check_open(Reader* r) {
  if (r->handle == NULL) {
    PyErr_SetString(PyExc_ValueError, "I/O operation on a closed archive");
    return -1;
  }
  return 0;
}

/* Takes the Reader's lock for a call on its handle: 0 with the lock held,
 * or -1 with ValueError set and the lock left free when it is closed. */
static int enter_reader(Reader* r) {
  lock_reader(r);
  if (check_open(r) != 0) {
    unlock_reader(r);
    return -1;
  }
  return 0;
}

static void release_reader(Reader* r) {
  if (r->handle != NULL) {
    brimle_archive* h = r->handle;
    r->handle = NULL;
    Py_BEGIN_ALLOW_THREADS
    brimle_close(h);
    Py_END_ALLOW_THREADS
  }
  if (r->have_view) {
    PyBuffer_Release(&r->view);
    r->have_view = 0;
  }
  Py_CLEAR(r->file);
  Py_CLEAR(r->pending);
}

static int Reader_init(PyObject* self, PyObject* args, PyObject* kwds) {
  Reader* r = (Reader*)self;
  static char* keywords[] = {"source", "password", "scan", "kind", "total_limit", NULL};
  PyObject* source;
  const char* password = NULL;
  Py_ssize_t password_length = 0;
  int scan = 0;
  const char* kind = "path";
  unsigned long long total_limit = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|z#psK", keywords, &source, &password, &password_length, &scan,
                                   &kind, &total_limit))
    return -1;
  if (r->handle != NULL || r->lock != NULL) {
    PyErr_SetString(PyExc_RuntimeError, "a Reader is initialised once");
    return -1;
  }
  if (password != NULL && strlen(password) != (size_t)password_length) {
    PyErr_SetString(PyExc_ValueError, "a password holds no NUL byte");
    return -1;
  }
  r->lock = PyThread_allocate_lock();
  if (r->lock == NULL) {
    PyErr_NoMemory();
    return -1;
  }
  brimle_open_options options;
  BRIMLE_OPEN_OPTIONS_INIT(&options);
  options.password = password;
  options.flags = scan ? BRIMLE_OPEN_SCAN : 0;
  options.total_limit = (uint64_t)total_limit;
  int status;
  int open_errno = 0;
  brimle_archive* handle = NULL;
  if (strcmp(kind, "path") == 0) {
    PyObject* encoded = NULL;
    if (!PyUnicode_FSConverter(source, &encoded)) return -1;
    r->kind = SOURCE_PATH;
    const char* path = PyBytes_AsString(encoded);
    if (path == NULL) {
      Py_DECREF(encoded);
      return -1;
    }
    Py_BEGIN_ALLOW_THREADS
    status = brimle_open_path_ex(&handle, path, &options);
    open_errno = errno;
    Py_END_ALLOW_THREADS
    Py_DECREF(encoded);
    if (status == BRIMLE_ERR_OPEN) {
      /* errno as the failed open left it: the text says why. */
      raise_status(status, brimle_open_error_text(open_errno));
      return -1;
    }
  } else if (strcmp(kind, "buffer") == 0) {
    if (PyObject_GetBuffer(source, &r->view, PyBUF_SIMPLE) != 0) return -1;
    r->have_view = 1;
    r->kind = SOURCE_BUFFER;
    Py_BEGIN_ALLOW_THREADS
    status = brimle_open_memory_ex(&handle, r->view.buf, (size_t)r->view.len, &options);
    Py_END_ALLOW_THREADS
  } else if (strcmp(kind, "file") == 0) {
    r->kind = SOURCE_FILE;
    Py_INCREF(source);
    r->file = source;
    PyObject* seekable = PyObject_CallMethod(source, "seekable", NULL);
    if (seekable == NULL) {
      PyErr_Clear();
      r->forward_only = 1;
    } else {
      r->forward_only = !PyObject_IsTrue(seekable);
      Py_DECREF(seekable);
      if (PyErr_Occurred()) PyErr_Clear();
    }
    brimle_callbacks callbacks = {file_read, file_seek, r};
    Py_BEGIN_ALLOW_THREADS
    status = brimle_open_callbacks_ex(&handle, &callbacks, &options);
    Py_END_ALLOW_THREADS
  } else {
    PyErr_SetString(PyExc_ValueError, "kind is 'path', 'buffer' or 'file'");
    return -1;
  }
  if (status != BRIMLE_OK) {
    r->handle = handle;
    raise_handle(r, status);
    if (handle != NULL) brimle_close(handle);
    r->handle = NULL;
    return -1;
  }
  r->handle = handle;
  return 0;
}

static void Reader_dealloc(PyObject* self) {
  Reader* r = (Reader*)self;
  PyTypeObject* type = Py_TYPE(self);
  release_reader(r);
  if (r->lock != NULL) PyThread_free_lock(r->lock);
  freefunc tp_free = (freefunc)PyType_GetSlot(type, Py_tp_free);
  tp_free(self);
  Py_DECREF(type);
}

static PyObject* Reader_close(PyObject* self, PyObject* unused) {
  (void)unused;
  Reader* r = (Reader*)self;
  if (r->lock == NULL) Py_RETURN_NONE;
  lock_reader(r);
  release_reader(r);
  unlock_reader(r);
  Py_RETURN_NONE;
}

static PyObject* bytes_or_none(const void* data, size_t length) {
  if (data == NULL) Py_RETURN_NONE;
  return PyBytes_FromStringAndSize((const char*)data, (Py_ssize_t)length);
}

static PyObject* text_or_none(const char* text) {
  if (text == NULL) Py_RETURN_NONE;
  return PyUnicode_DecodeUTF8(text, (Py_ssize_t)strlen(text), "replace");
}

/* The entry as a tuple, in the order brimle/__init__.py unpacks it:
 * (type, method, name, raw_name, path, depth, offset, compressed_size,
 *  uncompressed_size, dos_date, dos_time, crc, description, flags,
 *  data_offset, skipped_length, skipped_status, mtime, position,
 *  raw_description) */
static PyObject* entry_tuple(brimle_archive* h, const brimle_entry* e) {
  brimle_position position;
  memset(&position, 0, sizeof position);
  position.size = sizeof position;
  PyObject* token;
  if (brimle_entry_position(h, &position) == BRIMLE_OK)
    token = PyBytes_FromStringAndSize((const char*)&position, (Py_ssize_t)sizeof position);
  else {
    token = Py_None;
    Py_INCREF(token);
  }
  if (token == NULL) return NULL;
  return Py_BuildValue("iIO&NO&nKkkIIIO&IKKiLNN", (int)e->type, e->method, text_or_none, e->name,
                       bytes_or_none(e->raw_name != NULL ? (const void*)e->raw_name : "", e->raw_name_length),
                       text_or_none, e->path, (Py_ssize_t)e->depth, (unsigned long long)e->offset,
                       (unsigned long)e->compressed_size, (unsigned long)e->uncompressed_size,
                       (unsigned)e->dos_date, (unsigned)e->dos_time, (unsigned)e->crc, text_or_none, e->description,
                       e->flags, (unsigned long long)e->data_offset, (unsigned long long)e->skipped_length,
                       e->skipped_status, (long long)e->mtime, token,
                       bytes_or_none(e->raw_description, e->raw_description_length));
}

/* next() -> the next entry's tuple, or None at the end of the archive. */
static PyObject* Reader_next(PyObject* self, PyObject* unused) {
  (void)unused;
  Reader* r = (Reader*)self;
  if (enter_reader(r) != 0) return NULL;
  const brimle_entry* entry = NULL;
  int status;
  r->deferred = 0;
  Py_BEGIN_ALLOW_THREADS
  status = brimle_next_entry(r->handle, &entry);
  Py_END_ALLOW_THREADS
  PyObject* result;
  if (status == BRIMLE_OK) result = entry_tuple(r->handle, entry);
  else if (status == BRIMLE_END) {
    result = Py_None;
    Py_INCREF(result);
  } else result = raise_handle(r, status);
  unlock_reader(r);
  return result;
}

static int token_from(PyObject* object, brimle_position* position) {
  Py_buffer view;
  if (PyObject_GetBuffer(object, &view, PyBUF_SIMPLE) != 0) return -1;
  if ((size_t)view.len != sizeof *position) {
    PyBuffer_Release(&view);
    PyErr_SetString(PyExc_ValueError, "not a position token of this library");
    return -1;
  }
  memcpy(position, view.buf, sizeof *position);
  PyBuffer_Release(&view);
  return 0;
}

/* seek(token, enclosing) puts the walk at the entry of the token. */
static PyObject* Reader_seek(PyObject* self, PyObject* args) {
  Reader* r = (Reader*)self;
  PyObject* token_object;
  PyObject* enclosing_object;
  if (!PyArg_ParseTuple(args, "OO", &token_object, &enclosing_object)) return NULL;
  brimle_position token;
  if (token_from(token_object, &token) != 0) return NULL;
  PyObject* sequence = PySequence_Tuple(enclosing_object);
  if (sequence == NULL) return NULL;
  Py_ssize_t count = PyTuple_Size(sequence);
  brimle_position* enclosing = NULL;
  if (count > 0) {
    enclosing = (brimle_position*)calloc((size_t)count, sizeof *enclosing);
    if (enclosing == NULL) {
      Py_DECREF(sequence);
      return PyErr_NoMemory();
    }
  }
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (token_from(PyTuple_GetItem(sequence, i), &enclosing[i]) != 0) {
      free(enclosing);
      Py_DECREF(sequence);
      return NULL;
    }
  }
  Py_DECREF(sequence);
  lock_reader(r);
  PyObject* result = NULL;
  if (check_open(r) == 0) {
    int status;
    r->deferred = 0;
    Py_BEGIN_ALLOW_THREADS
    status = brimle_seek_entry(r->handle, &token, enclosing, (size_t)count);
    Py_END_ALLOW_THREADS
    if (status == BRIMLE_OK) {
      result = Py_None;
      Py_INCREF(result);
    } else result = raise_handle(r, status);
  }
  unlock_reader(r);
  free(enclosing);
  return result;
}

/* read_all(stated) -> (bytes, verdict): the rest of the current member. */
static PyObject* Reader_read_all(PyObject* self, PyObject* args) {
  Reader* r = (Reader*)self;
  unsigned long long stated;
  if (!PyArg_ParseTuple(args, "K", &stated)) return NULL;
  if (enter_reader(r) != 0) return NULL;
  PyObject* result = NULL;
  if (stated <= READ_ALL_PREALLOCATE) {
    PyObject* bytes = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)stated);
    if (bytes == NULL) {
      unlock_reader(r);
      return NULL;
    }
    char* buffer = PyBytes_AsString(bytes);
    long got;
    int verdict = BRIMLE_OK;
    Py_BEGIN_ALLOW_THREADS
    got = brimle_read_all(r->handle, stated > 0 ? buffer : NULL, (size_t)stated);
    if (got >= 0) verdict = brimle_member_status(r->handle);
    Py_END_ALLOW_THREADS
    if (got < 0) {
      Py_DECREF(bytes);
      result = raise_handle(r, (int)got);
    } else {
      if ((unsigned long long)got != stated) {
        PyObject* shorter = PyBytes_FromStringAndSize(buffer, (Py_ssize_t)got);
        Py_DECREF(bytes);
        bytes = shorter;
      }
      if (bytes != NULL) result = Py_BuildValue("Ni", bytes, verdict);
    }
  } else {
    size_t capacity = READ_PIECE, length = 0;
    char* buffer = (char*)malloc(capacity);
    long got = 0;
    int verdict = BRIMLE_OK, no_memory = 0;
    if (buffer == NULL) {
      unlock_reader(r);
      return PyErr_NoMemory();
    }
    Py_BEGIN_ALLOW_THREADS
    for (;;) {
      if (length == capacity) {
        char* bigger = (char*)realloc(buffer, capacity * 2);
        if (bigger == NULL) {
          no_memory = 1;
          break;
        }
        buffer = bigger;
        capacity *= 2;
      }
      got = brimle_read_data(r->handle, buffer + length, capacity - length);
      if (got <= 0) break;
      length += (size_t)got;
    }
    if (got == 0) verdict = brimle_member_status(r->handle);
    Py_END_ALLOW_THREADS
    if (no_memory) PyErr_NoMemory();
    else if (got < 0) raise_handle(r, (int)got);
    else {
      PyObject* bytes = PyBytes_FromStringAndSize(buffer, (Py_ssize_t)length);
      if (bytes != NULL) result = Py_BuildValue("Ni", bytes, verdict);
    }
    free(buffer);
  }
  unlock_reader(r);
  return result;
}

/* readinto(buffer) -> bytes read into the caller's writable buffer, 0 at the
 * member's end (then verdict() gives its verdict).  The buffer is filled as
 * far as the member goes in one release of the GIL: the library hands out a
 * decoder's block (some KiB) a call, and taking the GIL back for each block
 * would make threads reading big buffers queue for it. */
static PyObject* Reader_readinto(PyObject* self, PyObject* args) {
  Reader* r = (Reader*)self;
  PyObject* target;
  if (!PyArg_ParseTuple(args, "O", &target)) return NULL;
  Py_buffer view;
  if (PyObject_GetBuffer(target, &view, PyBUF_WRITABLE) != 0) return NULL;
  if (view.len == 0) {
    PyBuffer_Release(&view);
    return PyLong_FromLong(0);
  }
  lock_reader(r);
  PyObject* result = NULL;
  if (check_open(r) == 0) {
    long got = 0;
    size_t filled = 0, room = (size_t)view.len;
    if (r->deferred != 0) {
      got = r->deferred;
      r->deferred = 0;
    } else {
      Py_BEGIN_ALLOW_THREADS
      do {
        got = brimle_read_data(r->handle, (char*)view.buf + filled, room - filled);
        if (got > 0) filled += (size_t)got;
      } while (got > 0 && filled < room);
      Py_END_ALLOW_THREADS
    }
    /* Bytes placed before an error are handed over, and the error waits
     * for the next call. */
    if (got < 0 && filled > 0) r->deferred = (int)got;
    if (got < 0 && filled == 0) result = raise_handle(r, (int)got);
    else result = PyLong_FromSize_t(filled);
  }
  unlock_reader(r);
  PyBuffer_Release(&view);
  return result;
}

static PyObject* Reader_verdict(PyObject* self, PyObject* unused) {
  (void)unused;
  Reader* r = (Reader*)self;
  if (enter_reader(r) != 0) return NULL;
  int status = brimle_member_status(r->handle);
  unlock_reader(r);
  return PyLong_FromLong(status);
}

static PyObject* Reader_error_text(PyObject* self, PyObject* unused) {
  (void)unused;
  Reader* r = (Reader*)self;
  lock_reader(r);
  PyObject* result = r->handle != NULL ? text_or_none(brimle_error_string(r->handle)) : PyUnicode_FromString("");
  unlock_reader(r);
  return result;
}

/* One member's result in test(). */
typedef struct {
  brimle_entry_type type;
  char* path;
  int status;
  uint64_t produced;
  uint64_t stated;
  uint64_t offset;
  uint64_t skipped_length;
  int skipped_status;
  unsigned flags;
} test_row;

typedef struct {
  test_row* rows;
  size_t count, capacity;
} test_rows;

static int add_row(test_rows* rows, const brimle_entry* e, int status, uint64_t produced) {
  if (rows->count == rows->capacity) {
    size_t capacity = rows->capacity ? rows->capacity * 2 : 16;
    test_row* bigger = (test_row*)realloc(rows->rows, capacity * sizeof *bigger);
    if (bigger == NULL) return -1;
    rows->rows = bigger;
    rows->capacity = capacity;
  }
  test_row* row = &rows->rows[rows->count];
  const char* path = e->path != NULL ? e->path : (e->name != NULL ? e->name : "");
  row->path = strdup(path);
  if (row->path == NULL) return -1;
  row->type = e->type;
  row->status = status;
  row->produced = produced;
  row->stated = e->uncompressed_size;
  row->offset = e->offset;
  row->skipped_length = e->skipped_length;
  row->skipped_status = e->skipped_status;
  row->flags = e->flags;
  rows->count++;
  return 0;
}

/* test() -> (rows, walk_status, error_text, error_offset): the rest of the
 * walk, every member decoded and dropped, every skipped range listed.  A
 * row is (type, path, status, produced, stated, offset, skipped_length,
 * skipped_status, flags). */
static PyObject* Reader_test(PyObject* self, PyObject* unused) {
  (void)unused;
  Reader* r = (Reader*)self;
  if (enter_reader(r) != 0) return NULL;
  test_rows rows = {NULL, 0, 0};
  int walk = BRIMLE_OK, no_memory = 0;
  r->deferred = 0;
  Py_BEGIN_ALLOW_THREADS
  for (;;) {
    const brimle_entry* e = NULL;
    walk = brimle_next_entry(r->handle, &e);
    if (walk != BRIMLE_OK) break;
    if (e->type == BRIMLE_ENTRY_MEMBER) {
      uint64_t produced = 0;
      const void* data;
      size_t size;
      int got;
      while ((got = brimle_read_block(r->handle, &data, &size)) == 1) produced += size;
      int status = got == 0 ? brimle_member_status(r->handle) : got;
      if (add_row(&rows, e, status, produced) != 0) {
        no_memory = 1;
        break;
      }
      if (got < 0) {
        walk = got;
        break;
      }
    } else if (e->type == BRIMLE_ENTRY_SKIPPED) {
      if (add_row(&rows, e, BRIMLE_OK, 0) != 0) {
        no_memory = 1;
        break;
      }
    }
  }
  Py_END_ALLOW_THREADS
  PyObject* result = NULL;
  if (no_memory) PyErr_NoMemory();
  else {
    PyObject* list = PyList_New((Py_ssize_t)rows.count);
    for (size_t i = 0; list != NULL && i < rows.count; ++i) {
      const test_row* row = &rows.rows[i];
      PyObject* item = Py_BuildValue("iO&iKKKKiI", (int)row->type, text_or_none, row->path, row->status,
                                     (unsigned long long)row->produced, (unsigned long long)row->stated,
                                     (unsigned long long)row->offset, (unsigned long long)row->skipped_length,
                                     row->skipped_status, row->flags);
      if (item == NULL) Py_CLEAR(list);
      else PyList_SetItem(list, (Py_ssize_t)i, item);
    }
    if (list != NULL) {
      uint64_t where = brimle_error_offset(r->handle);
      PyObject* pending = r->pending;
      r->pending = NULL;
      Py_XDECREF(pending);
      result = Py_BuildValue("NiO&K", list, walk, text_or_none, brimle_error_string(r->handle),
                             (unsigned long long)where);
    }
  }
  for (size_t i = 0; i < rows.count; ++i) free(rows.rows[i].path);
  free(rows.rows);
  unlock_reader(r);
  return result;
}

/* The results an extraction gathers without the GIL. */
typedef struct {
  char** paths;
  int* outcomes;
  int* statuses;
  size_t count, capacity;
  int no_memory;
} extract_results;

static void on_result(void* user, const brimle_extract_result* result) {
  extract_results* x = (extract_results*)user;
  if (x->no_memory) return;
  if (x->count == x->capacity) {
    size_t capacity = x->capacity ? x->capacity * 2 : 16;
    char** paths = (char**)realloc(x->paths, capacity * sizeof *paths);
    if (paths != NULL) x->paths = paths;
    int* outcomes = (int*)realloc(x->outcomes, capacity * sizeof *outcomes);
    if (outcomes != NULL) x->outcomes = outcomes;
    int* statuses = (int*)realloc(x->statuses, capacity * sizeof *statuses);
    if (statuses != NULL) x->statuses = statuses;
    if (paths == NULL || outcomes == NULL || statuses == NULL) {
      x->no_memory = 1;
      return;
    }
    x->capacity = capacity;
  }
  x->paths[x->count] = strdup(result->path != NULL ? result->path : "");
  if (x->paths[x->count] == NULL) {
    x->no_memory = 1;
    return;
  }
  x->outcomes[x->count] = (int)result->outcome;
  x->statuses[x->count] = result->status;
  x->count++;
}

/* extract(dir, overwrite, entry_only) -> (status, error_text, results): the
 * rest of the archive (or the current entry alone) through the engine's
 * disk writer; results are (path, outcome, status). */
static PyObject* Reader_extract(PyObject* self, PyObject* args) {
  Reader* r = (Reader*)self;
  PyObject* dir_object;
  int overwrite = 0, entry_only = 0;
  if (!PyArg_ParseTuple(args, "O&pp", PyUnicode_FSConverter, &dir_object, &overwrite, &entry_only)) return NULL;
  if (enter_reader(r) != 0) {
    Py_DECREF(dir_object);
    return NULL;
  }
  extract_results x = {NULL, NULL, NULL, 0, 0, 0};
  brimle_extract_options options;
  BRIMLE_EXTRACT_OPTIONS_INIT(&options);
  options.overwrite = overwrite ? BRIMLE_OVERWRITE_ALWAYS : BRIMLE_OVERWRITE_NEVER;
  options.flags = BRIMLE_EXTRACT_MAKE_DIR;
  options.result = on_result;
  options.user = &x;
  const char* dir = PyBytes_AsString(dir_object);
  int status;
  Py_BEGIN_ALLOW_THREADS
  status = entry_only ? brimle_extract_entry(r->handle, dir, &options) : brimle_extract(r->handle, dir, &options);
  Py_END_ALLOW_THREADS
  Py_DECREF(dir_object);
  PyObject* result = NULL;
  if (x.no_memory) PyErr_NoMemory();
  else {
    PyObject* list = PyList_New((Py_ssize_t)x.count);
    for (size_t i = 0; list != NULL && i < x.count; ++i) {
      PyObject* item = Py_BuildValue("O&ii", text_or_none, x.paths[i], x.outcomes[i], x.statuses[i]);
      if (item == NULL) Py_CLEAR(list);
      else PyList_SetItem(list, (Py_ssize_t)i, item);
    }
    if (list != NULL) result = Py_BuildValue("iO&N", status, text_or_none, brimle_error_string(r->handle), list);
  }
  Py_CLEAR(r->pending);
  for (size_t i = 0; i < x.count; ++i) free(x.paths[i]);
  free(x.paths);
  free(x.outcomes);
  free(x.statuses);
  unlock_reader(r);
  return result;
}

/* drain() -> (status, produced, crc): the current member decoded and
 * dropped; status is its verdict, or the read's error when the read failed;
 * crc the CRC-16 of its decoded bytes, or None when the library has none. */
static PyObject* Reader_drain(PyObject* self, PyObject* unused) {
  (void)unused;
  Reader* r = (Reader*)self;
  if (enter_reader(r) != 0) return NULL;
  uint64_t produced = 0;
  int got;
  int status;
  uint16_t crc = 0;
  int crcKnown;
  Py_BEGIN_ALLOW_THREADS
  const void* data;
  size_t size;
  while ((got = brimle_read_block(r->handle, &data, &size)) == 1) produced += size;
  status = got == 0 ? brimle_member_status(r->handle) : got;
  crcKnown = brimle_member_crc(r->handle, &crc) == BRIMLE_OK;
  Py_END_ALLOW_THREADS
  unlock_reader(r);
  if (!crcKnown) return Py_BuildValue("iKO", status, (unsigned long long)produced, Py_None);
  return Py_BuildValue("iKi", status, (unsigned long long)produced, (int)crc);
}

/* where() -> (error offset or None, bytes consumed): where the last error
 * lies and how far the walk has read. */
static PyObject* Reader_where(PyObject* self, PyObject* unused) {
  (void)unused;
  Reader* r = (Reader*)self;
  if (enter_reader(r) != 0) return NULL;
  const uint64_t at = brimle_error_offset(r->handle);
  const uint64_t consumed = brimle_bytes_consumed(r->handle);
  unlock_reader(r);
  if (at == BRIMLE_POSITION_NONE) return Py_BuildValue("OK", Py_None, (unsigned long long)consumed);
  return Py_BuildValue("KK", (unsigned long long)at, (unsigned long long)consumed);
}

static PyObject* Reader_forward_only(PyObject* self, PyObject* unused) {
  (void)unused;
  Reader* r = (Reader*)self;
  return PyBool_FromLong(r->kind == SOURCE_FILE && r->forward_only);
}

static PyMethodDef Reader_methods[] = {
    {"next", Reader_next, METH_NOARGS, "next() -> the next entry's tuple, or None at the archive's end"},
    {"seek", Reader_seek, METH_VARARGS, "seek(token, enclosing): the next entry is the token's"},
    {"read_all", Reader_read_all, METH_VARARGS, "read_all(stated) -> (bytes, verdict) of the current member"},
    {"readinto", Reader_readinto, METH_VARARGS, "readinto(buffer) -> count of decoded bytes, 0 at the end"},
    {"verdict", Reader_verdict, METH_NOARGS, "verdict() -> the current member's status"},
    {"error_text", Reader_error_text, METH_NOARGS, "error_text() -> the handle's last error text"},
    {"test", Reader_test, METH_NOARGS, "test() -> (rows, walk status, error text, error offset)"},
    {"extract", Reader_extract, METH_VARARGS, "extract(dir, overwrite, entry_only) -> (status, text, results)"},
    {"drain", Reader_drain, METH_NOARGS, "drain() -> (status, produced, crc) of the current member, decoded and dropped"},
    {"where", Reader_where, METH_NOARGS, "where() -> (error offset or None, bytes consumed)"},
    {"forward_only", Reader_forward_only, METH_NOARGS, "forward_only() -> whether the source cannot seek"},
    {"close", Reader_close, METH_NOARGS, "close(): frees the handle; later calls raise ValueError"},
    {NULL, NULL, 0, NULL}};

static PyType_Slot Reader_slots[] = {{Py_tp_init, (void*)Reader_init},
                                     {Py_tp_dealloc, (void*)Reader_dealloc},
                                     {Py_tp_methods, (void*)Reader_methods},
                                     {Py_tp_doc, (void*)"One libbrimle handle over a path, a buffer or a file object."},
                                     {0, NULL}};

static PyType_Spec Reader_spec = {"brimle._brimle.Reader", sizeof(Reader), 0, Py_TPFLAGS_DEFAULT, Reader_slots};

/* ---- module functions ----------------------------------------------------- */

static PyObject* set_errors(PyObject* module, PyObject* args) {
  (void)module;
  PyObject* classes;
  PyObject* fallback;
  if (!PyArg_ParseTuple(args, "O!O", &PyDict_Type, &classes, &fallback)) return NULL;
  Py_INCREF(classes);
  Py_INCREF(fallback);
  Py_XDECREF(error_classes);
  error_classes = classes;
  Py_XDECREF(error_default);
  error_default = fallback;
  Py_RETURN_NONE;
}

static PyObject* status_text(PyObject* module, PyObject* args) {
  (void)module;
  int status;
  if (!PyArg_ParseTuple(args, "i", &status)) return NULL;
  return PyUnicode_FromString(brimle_status_text(status));
}

static PyObject* method_name(PyObject* module, PyObject* args) {
  (void)module;
  unsigned method;
  if (!PyArg_ParseTuple(args, "I", &method)) return NULL;
  return PyUnicode_FromString(brimle_method_name(method));
}

static PyObject* version(PyObject* module, PyObject* unused) {
  (void)module;
  (void)unused;
  return PyUnicode_FromString(brimle_version());
}

static PyMethodDef module_methods[] = {
    {"_set_errors", set_errors, METH_VARARGS, "_set_errors(classes, default): the exception class of each status"},
    {"status_text", status_text, METH_VARARGS, "status_text(status) -> the library's text for a status"},
    {"method_name", method_name, METH_VARARGS, "method_name(method) -> the short name of a member method"},
    {"library_version", version, METH_NOARGS, "library_version() -> libbrimle's version"},
    {NULL, NULL, 0, NULL}};

static int module_exec(PyObject* module) {
  PyObject* type = PyType_FromSpec(&Reader_spec);
  if (type == NULL) return -1;
  if (PyModule_AddObject(module, "Reader", type) != 0) {
    Py_DECREF(type);
    return -1;
  }
  return 0;
}

static PyModuleDef_Slot module_slots[] = {{Py_mod_exec, (void*)module_exec}, {0, NULL}};

static struct PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_brimle", "The engine under the brimle package.", 0,
                                        module_methods, module_slots, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit__brimle(void) { return PyModuleDef_Init(&module_def); }
