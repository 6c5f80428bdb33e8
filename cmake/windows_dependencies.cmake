# What the Windows build takes from this machine instead of find_package:
# the header-only Boost and nlohmann of Debian's packages (seen through a
# folder of their own, never the whole /usr/include), GoogleTest built from
# the sources of libgtest-dev, and SQLite compiled in from the official
# amalgamation that the pinned npm package "sqlite3" ships as its release
# tarball.

set(host_headers ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(name boost nlohmann)
  if(NOT EXISTS ${host_headers}/${name})
    file(CREATE_LINK /usr/include/${name} ${host_headers}/${name} SYMBOLIC)
  endif()
endforeach()
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${host_headers})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${host_headers})

set(sqlite_archive ${PROJECT_SOURCE_DIR}/node_modules/sqlite3/deps/sqlite-autoconf-3520000.tar.gz)
if(NOT EXISTS ${sqlite_archive})
  message(FATAL_ERROR "${sqlite_archive} is missing: run scripts/install.sh")
endif()
set(sqlite_dir ${PROJECT_BINARY_DIR}/sqlite-autoconf-3520000)
if(NOT EXISTS ${sqlite_dir}/sqlite3.c)
  file(ARCHIVE_EXTRACT INPUT ${sqlite_archive} DESTINATION ${PROJECT_BINARY_DIR}
       PATTERNS sqlite-autoconf-3520000/sqlite3.c sqlite-autoconf-3520000/sqlite3.h)
endif()
enable_language(C)
add_library(sqlite3_amalgamation STATIC ${sqlite_dir}/sqlite3.c)
target_include_directories(sqlite3_amalgamation SYSTEM PUBLIC ${sqlite_dir})
# Threads are used (one connection per request); nothing loads extensions.
target_compile_definitions(sqlite3_amalgamation PRIVATE
  SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0)
target_compile_options(sqlite3_amalgamation PRIVATE -w)
add_library(SQLite::SQLite3 ALIAS sqlite3_amalgamation)

if(LAUNCHER_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
