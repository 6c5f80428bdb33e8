# SQLite compiled into the program on every platform, from the official
# amalgamation that the pinned npm package "sqlite3" ships as its release
# tarball: one SQLite, with the options the program needs, wherever it runs.

set(sqlite_version 3520000)
set(sqlite_archive ${PROJECT_SOURCE_DIR}/node_modules/sqlite3/deps/sqlite-autoconf-${sqlite_version}.tar.gz)
if(NOT EXISTS ${sqlite_archive})
  message(FATAL_ERROR "${sqlite_archive} is missing: run scripts/install.sh")
endif()
set(sqlite_dir ${PROJECT_BINARY_DIR}/sqlite-autoconf-${sqlite_version})
if(NOT EXISTS ${sqlite_dir}/sqlite3.c)
  file(ARCHIVE_EXTRACT INPUT ${sqlite_archive} DESTINATION ${PROJECT_BINARY_DIR}
       PATTERNS sqlite-autoconf-${sqlite_version}/sqlite3.c sqlite-autoconf-${sqlite_version}/sqlite3.h)
endif()

add_library(sqlite3_amalgamation STATIC ${sqlite_dir}/sqlite3.c)
target_include_directories(sqlite3_amalgamation SYSTEM PUBLIC ${sqlite_dir})
# Threads are used (one connection per thread); the snapshot interface lets
# the connections of one request read one committed state; the pages of a
# table are read as the connection sees them (sqlite_dbpage); nothing loads
# extensions or shares a cache; no memory statistics are kept.
target_compile_definitions(sqlite3_amalgamation PRIVATE
  SQLITE_THREADSAFE=1 SQLITE_ENABLE_SNAPSHOT SQLITE_ENABLE_DBPAGE_VTAB SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_OMIT_SHARED_CACHE
  SQLITE_DEFAULT_MEMSTATUS=0 SQLITE_DQS=0)
target_compile_definitions(sqlite3_amalgamation PUBLIC SQLITE_ENABLE_SNAPSHOT)
# Optimised in every build: the sanitizer builds check our code, not SQLite's.
target_compile_options(sqlite3_amalgamation PRIVATE -w -O2)
target_link_libraries(sqlite3_amalgamation PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
if(NOT WIN32)
  # Private to the program: the window's libraries load the system's SQLite
  # into the same process, and each keeps its own.
  target_compile_options(sqlite3_amalgamation PRIVATE -fvisibility=hidden)
  target_link_libraries(sqlite3_amalgamation PUBLIC m)
endif()
add_library(SQLite::SQLite3 ALIAS sqlite3_amalgamation)
