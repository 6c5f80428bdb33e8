// A VFS over the system's own that reads a database file ahead, in pieces of
// kReadAheadPiece bytes, while its pages are read in ascending order: a scan
// then makes one system call per piece instead of one per page. Every other
// read, and every other file (a log, a journal), goes to the system's VFS as
// it is.
//
// A piece is kept only while the file cannot change under it: it is dropped
// whenever the connection's lock on the file is let go or its log's shared
// memory is locked or unlocked, that is at the ends of every read
// transaction. Pages that a read transaction reads from the file itself
// cannot change while it lasts (a journal's writer waits for its lock; a
// log's checkpoint writes only pages the transaction reads from the log).
//
// Each connection has its own file handles, so a piece belongs to one
// connection, on its thread.
//
// A database opened with the URI parameter kPrivateIndex=1 keeps the
// wal-index of its log in the connection's own memory instead of a -shm
// file beside it: zeroed at first, so SQLite rebuilds it from the log at the
// first read, as it does into a new -shm file. Its locks are always granted,
// as nobody else sees that memory; so nothing keeps a writer from changing
// the log or copying it into the file meanwhile, which the caller must
// watch for. Its log is opened read-only and never created.
#ifndef LAUNCHER_SQLITE_READING_READ_AHEAD_VFS_H_
#define LAUNCHER_SQLITE_READING_READ_AHEAD_VFS_H_

#include <sqlite3.h>

#include <cstddef>

namespace launcher {

inline constexpr std::size_t kReadAheadPiece = 256 * 1024;

inline constexpr const char* kPrivateIndex = "private_index";

// Where the `amount` bytes of `file` at `offset` lie in the piece read
// ahead for them, reading the next piece as a read would, when `file` is a
// database file opened through this VFS and the bytes would come from a
// piece; null otherwise (the caller reads them with xRead). What it points
// to stays until the next read of the file.
const unsigned char* read_ahead_in_place(sqlite3_file* file, int amount, sqlite3_int64 offset);

// Reads the `amount` bytes of `file` at `offset` as they are, leaving the
// piece held as it is. Returns what xRead does.
int read_aside(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset);

// The name to open connections with, registered over the default VFS on the
// first call (thread-safe). Throws DatabaseError when it cannot be.
const char* read_ahead_vfs();

}  // namespace launcher

#endif  // LAUNCHER_SQLITE_READING_READ_AHEAD_VFS_H_
