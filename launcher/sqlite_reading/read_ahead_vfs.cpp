#include "launcher/sqlite_reading/read_ahead_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <limits>

#include "launcher/sqlite_reading/event_database.h"

namespace launcher {

namespace {

constexpr const char* kName = "launcher-read-ahead";
constexpr auto kPiece = static_cast<sqlite3_int64>(kReadAheadPiece);
constexpr sqlite3_int64 kNoEnd = std::numeric_limits<sqlite3_int64>::max();

sqlite3_vfs* system_vfs = nullptr;

// SQLite allocates szOsFile bytes for each file: this object, then the
// system VFS's own file right after it.
struct File {
  sqlite3_file base;
  bool main_database;
  // A database file opened with kPrivateIndex: its wal-index lives in
  // `regions` instead of a -shm file.
  bool private_index;
  int region_count;
  void** regions;  // region_count pointers, each null or a zeroed region
  char* piece;  // kPiece bytes, allocated at the first piece read
  sqlite3_int64 piece_start;
  sqlite3_int64 piece_size;  // 0: no piece held
  sqlite3_int64 last_end;    // where the last read ended
  sqlite3_int64 short_from;  // a piece from here on would run past the end
  bool locked;               // holds a shared lock or more

  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  const sqlite3_io_methods& methods() { return *real()->pMethods; }
  void drop_piece() { piece_size = 0; }
  // At the ends of a transaction: the file may have changed, and grown.
  void forget_file() {
    piece_size = 0;
    short_from = kNoEnd;
  }
};
static_assert(sizeof(File) % 8 == 0, "the system's file must lie aligned after this one");

File& file_of(sqlite3_file* file) { return *reinterpret_cast<File*>(file); }

// Ascending: the read starts where the last read or the last piece ended,
// or a little after (a b-tree's leaves skip the interior pages stored
// between them, and a walk reads those pages out of order).
bool ascending(const File& file, sqlite3_int64 offset) {
  const auto just_after = [offset](sqlite3_int64 end) {
    return offset >= end && offset - end < kPiece;
  };
  return just_after(file.last_end) ||
         (file.piece_size > 0 && just_after(file.piece_start + file.piece_size));
}

// Where the `amount` bytes at `offset` lie in the file's piece, reading the
// next piece when the reads ascend past the one held; null when they are
// to be read as they are.
const char* in_piece(File& file, int amount, sqlite3_int64 offset) {
  if (!file.main_database) return nullptr;
  if (file.piece_size > 0 && offset >= file.piece_start &&
      offset + amount <= file.piece_start + file.piece_size) {
    file.last_end = offset + amount;
    return file.piece + (offset - file.piece_start);
  }
  const bool next_pages = ascending(file, offset);
  file.last_end = offset + amount;
  // A lookup: read what is asked for, as it is, and keep the piece.
  if (!next_pages || amount > kPiece || offset >= file.short_from) return nullptr;
  file.drop_piece();
  if (file.piece == nullptr) {
    file.piece = static_cast<char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(kPiece)));
    if (file.piece == nullptr) return nullptr;
  }
  // A piece that runs past the end of the file (a short read) is not kept;
  // a failure is met again by the read as it is.
  const int rc = file.methods().xRead(file.real(), file.piece, static_cast<int>(kPiece), offset);
  if (rc != SQLITE_OK) {
    if (rc == SQLITE_IOERR_SHORT_READ) file.short_from = offset;
    return nullptr;
  }
  file.piece_start = offset;
  file.piece_size = kPiece;
  return file.piece;
}

int read_ahead(sqlite3_file* handle, void* buffer, int amount, sqlite3_int64 offset) {
  File& file = file_of(handle);
  const char* bytes = in_piece(file, amount, offset);
  if (bytes == nullptr) return file.methods().xRead(file.real(), buffer, amount, offset);
  std::memcpy(buffer, bytes, static_cast<std::size_t>(amount));
  return SQLITE_OK;
}

// Frees the regions of a private wal-index; SQLite maps them again from
// nothing when it needs them.
void free_regions(File& file) {
  for (int i = 0; i < file.region_count; ++i) sqlite3_free(file.regions[i]);
  sqlite3_free(file.regions);
  file.regions = nullptr;
  file.region_count = 0;
}

int close_file(sqlite3_file* handle) {
  File& file = file_of(handle);
  const int rc = file.methods().xClose(file.real());
  sqlite3_free(file.piece);
  file.piece = nullptr;
  free_regions(file);
  return rc;
}

int write_file(sqlite3_file* handle, const void* data, int amount, sqlite3_int64 offset) {
  file_of(handle).forget_file();
  return file_of(handle).methods().xWrite(file_of(handle).real(), data, amount, offset);
}

int truncate_file(sqlite3_file* handle, sqlite3_int64 size) {
  file_of(handle).forget_file();
  return file_of(handle).methods().xTruncate(file_of(handle).real(), size);
}

int sync_file(sqlite3_file* handle, int flags) {
  return file_of(handle).methods().xSync(file_of(handle).real(), flags);
}

int file_size(sqlite3_file* handle, sqlite3_int64* size) {
  return file_of(handle).methods().xFileSize(file_of(handle).real(), size);
}

int lock_file(sqlite3_file* handle, int level) {
  File& file = file_of(handle);
  const int rc = file.methods().xLock(file.real(), level);
  // SQLite reads the header when it opens the file, without a lock: what
  // was read ahead then may be older than the state locked now.
  if (rc == SQLITE_OK && !file.locked) file.forget_file();
  if (rc == SQLITE_OK) file.locked = true;
  return rc;
}

int unlock_file(sqlite3_file* handle, int level) {
  // Without a shared lock a writer may change the file.
  if (level < SQLITE_LOCK_SHARED) {
    file_of(handle).forget_file();
    file_of(handle).locked = false;
  }
  return file_of(handle).methods().xUnlock(file_of(handle).real(), level);
}

int check_reserved_lock(sqlite3_file* handle, int* reserved) {
  return file_of(handle).methods().xCheckReservedLock(file_of(handle).real(), reserved);
}

int file_control(sqlite3_file* handle, int op, void* argument) {
  return file_of(handle).methods().xFileControl(file_of(handle).real(), op, argument);
}

int sector_size(sqlite3_file* handle) {
  return file_of(handle).methods().xSectorSize(file_of(handle).real());
}

int device_characteristics(sqlite3_file* handle) {
  return file_of(handle).methods().xDeviceCharacteristics(file_of(handle).real());
}

// A private wal-index starts as a fresh -shm file would: zeroed, so that
// SQLite's first read finds no valid header and rebuilds the index from the
// log. A region is given whenever asked for, also when SQLite does not ask
// to extend: zeroed, it reads as one never written.
int map_private_region(File& file, int region, int size, void volatile** memory) {
  *memory = nullptr;
  if (region < 0 || size <= 0) return SQLITE_IOERR_SHMMAP;
  if (region >= file.region_count) {
    const int count = region + 1;
    auto* regions = static_cast<void**>(
        sqlite3_realloc64(file.regions, static_cast<sqlite3_uint64>(count) * sizeof(void*)));
    if (regions == nullptr) return SQLITE_NOMEM;
    std::memset(regions + file.region_count, 0,
                static_cast<std::size_t>(count - file.region_count) * sizeof(void*));
    file.regions = regions;
    file.region_count = count;
  }
  if (file.regions[region] == nullptr) {
    void* bytes = sqlite3_malloc64(static_cast<sqlite3_uint64>(size));
    if (bytes == nullptr) return SQLITE_NOMEM;
    std::memset(bytes, 0, static_cast<std::size_t>(size));
    file.regions[region] = bytes;
  }
  *memory = file.regions[region];
  return SQLITE_OK;
}

int map_shared_memory(sqlite3_file* handle, int region, int size, int extend,
                      void volatile** memory) {
  File& file = file_of(handle);
  if (file.private_index) return map_private_region(file, region, size, memory);
  return file.methods().xShmMap(file.real(), region, size, extend, memory);
}

int lock_shared_memory(sqlite3_file* handle, int offset, int count, int flags) {
  // A read transaction of a log begins or ends here: what the file holds
  // may have changed between two of them.
  File& file = file_of(handle);
  file.forget_file();
  // Nobody else sees a private index: its one connection holds every lock
  // it asks for.
  if (file.private_index) return SQLITE_OK;
  return file.methods().xShmLock(file.real(), offset, count, flags);
}

void shared_memory_barrier(sqlite3_file* handle) {
  File& file = file_of(handle);
  if (file.private_index) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return;
  }
  file.methods().xShmBarrier(file.real());
}

int unmap_shared_memory(sqlite3_file* handle, int remove) {
  File& file = file_of(handle);
  if (file.private_index) {
    // Nothing lies on disk to remove.
    free_regions(file);
    return SQLITE_OK;
  }
  return file.methods().xShmUnmap(file.real(), remove);
}

int fetch(sqlite3_file* handle, sqlite3_int64 offset, int amount, void** pages) {
  return file_of(handle).methods().xFetch(file_of(handle).real(), offset, amount, pages);
}

int unfetch(sqlite3_file* handle, sqlite3_int64 offset, void* pages) {
  return file_of(handle).methods().xUnfetch(file_of(handle).real(), offset, pages);
}

const sqlite3_io_methods kMethods = {3,
                                     close_file,
                                     read_ahead,
                                     write_file,
                                     truncate_file,
                                     sync_file,
                                     file_size,
                                     lock_file,
                                     unlock_file,
                                     check_reserved_lock,
                                     file_control,
                                     sector_size,
                                     device_characteristics,
                                     map_shared_memory,
                                     lock_shared_memory,
                                     shared_memory_barrier,
                                     unmap_shared_memory,
                                     fetch,
                                     unfetch};

int open_file(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* handle, int flags,
              int* out_flags) {
  File& file = file_of(handle);
  file.base.pMethods = nullptr;
  file.main_database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  // The URI's parameters are those of the database, also for its log (a
  // name of another file has none to look up).
  const bool of_private_index = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL)) != 0 &&
                                sqlite3_uri_boolean(name, kPrivateIndex, 0) != 0;
  file.private_index = file.main_database && of_private_index;
  file.region_count = 0;
  file.regions = nullptr;
  if ((flags & SQLITE_OPEN_WAL) != 0 && of_private_index) {
    // SQLite opens a log to write and creates it when missing; read through
    // a private index, the log is only read, and one that is gone is an
    // error, never a new file.
    flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
  }
  file.piece = nullptr;
  file.piece_start = 0;
  file.piece_size = 0;
  file.last_end = 0;
  file.short_from = kNoEnd;
  file.locked = false;
  const int rc = system_vfs->xOpen(system_vfs, name, file.real(), flags, out_flags);
  // The system's file closes itself when it fails to open; a file without
  // methods is never closed.
  if (file.real()->pMethods != nullptr) {
    // Methods of another version would be called with ours.
    if (file.real()->pMethods->iVersion < kMethods.iVersion) {
      file.real()->pMethods->xClose(file.real());
      return SQLITE_CANTOPEN;
    }
    file.base.pMethods = &kMethods;
  }
  return rc;
}

// Everything but opening a file is the system VFS's own.
// The panel removes nothing beside the bot's database. SQLite would delete
// the log of a main file that is empty, taking it for a leftover: the read
// fails instead, and the log stays for the bot.
int delete_file(sqlite3_vfs*, const char*, int) { return SQLITE_READONLY; }
int access_file(sqlite3_vfs*, const char* name, int flags, int* result) {
  return system_vfs->xAccess(system_vfs, name, flags, result);
}
int full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return system_vfs->xFullPathname(system_vfs, name, size, out);
}
void* open_library(sqlite3_vfs*, const char* name) { return system_vfs->xDlOpen(system_vfs, name); }
void library_error(sqlite3_vfs*, int size, char* message) {
  system_vfs->xDlError(system_vfs, size, message);
}
void (*library_symbol(sqlite3_vfs*, void* library, const char* symbol))(void) {
  return system_vfs->xDlSym(system_vfs, library, symbol);
}
void close_library(sqlite3_vfs*, void* library) { system_vfs->xDlClose(system_vfs, library); }
int randomness(sqlite3_vfs*, int size, char* out) {
  return system_vfs->xRandomness(system_vfs, size, out);
}
int sleep_for(sqlite3_vfs*, int microseconds) {
  return system_vfs->xSleep(system_vfs, microseconds);
}
int current_time(sqlite3_vfs*, double* now) { return system_vfs->xCurrentTime(system_vfs, now); }
int last_error(sqlite3_vfs*, int size, char* message) {
  return system_vfs->xGetLastError(system_vfs, size, message);
}
int current_time_ms(sqlite3_vfs*, sqlite3_int64* now) {
  return system_vfs->xCurrentTimeInt64(system_vfs, now);
}

sqlite3_vfs* registered() {
  system_vfs = sqlite3_vfs_find(nullptr);
  if (system_vfs == nullptr || system_vfs->iVersion < 2) return nullptr;
  static sqlite3_vfs vfs = {};
  vfs.iVersion = 2;
  vfs.szOsFile = static_cast<int>(sizeof(File)) + system_vfs->szOsFile;
  vfs.mxPathname = system_vfs->mxPathname;
  vfs.zName = kName;
  vfs.xOpen = open_file;
  vfs.xDelete = delete_file;
  vfs.xAccess = access_file;
  vfs.xFullPathname = full_pathname;
  vfs.xDlOpen = open_library;
  vfs.xDlError = library_error;
  vfs.xDlSym = library_symbol;
  vfs.xDlClose = close_library;
  vfs.xRandomness = randomness;
  vfs.xSleep = sleep_for;
  vfs.xCurrentTime = current_time;
  vfs.xGetLastError = last_error;
  vfs.xCurrentTimeInt64 = current_time_ms;
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return nullptr;
  return &vfs;
}

}  // namespace

const unsigned char* read_ahead_in_place(sqlite3_file* file, int amount, sqlite3_int64 offset) {
  if (file->pMethods != &kMethods) return nullptr;
  return reinterpret_cast<const unsigned char*>(in_piece(file_of(file), amount, offset));
}

int read_aside(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  if (file->pMethods != &kMethods) return file->pMethods->xRead(file, buffer, amount, offset);
  return file_of(file).methods().xRead(file_of(file).real(), buffer, amount, offset);
}

const char* read_ahead_vfs() {
  static sqlite3_vfs* const vfs = registered();
  if (vfs == nullptr) throw DatabaseError("cannot register the read-ahead VFS");
  return kName;
}

}  // namespace launcher
