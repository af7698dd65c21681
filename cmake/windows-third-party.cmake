# The libraries of the Windows build, compiled from the same Debian sources as the Linux build
# uses, under the target names the Linux build finds, so the project's own CMake files do not
# branch on where a library comes from. scripts/windows-build fetches the sources into
# QUILLMERE_THIRD_PARTY_DIR and makes SQLite's amalgamation there.
set(QUILLMERE_THIRD_PARTY_DIR "" CACHE PATH "Third-party sources for the Windows build")
if(NOT IS_DIRECTORY "${QUILLMERE_THIRD_PARTY_DIR}")
  message(FATAL_ERROR "QUILLMERE_THIRD_PARTY_DIR is not set; build for Windows with scripts/windows-build")
endif()
set(third_party ${QUILLMERE_THIRD_PARTY_DIR})

function(quillmere_one_source_folder VARIABLE PATTERN)
  file(GLOB found LIST_DIRECTORIES true ${third_party}/${PATTERN})
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "Expected one ${PATTERN} in ${third_party}, found: ${found}")
  endif()
  set(${VARIABLE} ${found} PARENT_SCOPE)
endfunction()

find_package(Threads REQUIRED)

# SQLite from its amalgamation, with the options Debian builds libsqlite3 with, so that both
# builds behave alike.
add_library(quillmere_sqlite3 STATIC ${third_party}/sqlite-amalgamation/sqlite3.c)
target_include_directories(quillmere_sqlite3 SYSTEM PUBLIC ${third_party}/sqlite-amalgamation)
target_compile_options(quillmere_sqlite3 PRIVATE -w -fno-strict-aliasing)
target_compile_definitions(quillmere_sqlite3 PRIVATE
  SQLITE_SECURE_DELETE SQLITE_ENABLE_COLUMN_METADATA SQLITE_ENABLE_FTS3
  SQLITE_ENABLE_FTS3_PARENTHESIS SQLITE_ENABLE_RTREE=1 SQLITE_SOUNDEX=1 SQLITE_ENABLE_UNLOCK_NOTIFY
  SQLITE_OMIT_LOOKASIDE=1 SQLITE_ENABLE_DBSTAT_VTAB SQLITE_ALLOW_ROWID_IN_VIEW
  SQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 SQLITE_ENABLE_LOAD_EXTENSION SQLITE_ENABLE_JSON1
  SQLITE_LIKE_DOESNT_MATCH_BLOBS SQLITE_THREADSAFE=1 SQLITE_ENABLE_FTS3_TOKENIZER=1 SQLITE_USE_URI=1
  SQLITE_MAX_SCHEMA_RETRY=25 SQLITE_ENABLE_PREUPDATE_HOOK SQLITE_ENABLE_SESSION SQLITE_ENABLE_STMTVTAB
  SQLITE_MAX_VARIABLE_NUMBER=250000)
add_library(SQLite::SQLite3 ALIAS quillmere_sqlite3)

quillmere_one_source_folder(pugixml_dir pugixml-*)
add_library(quillmere_pugixml STATIC ${pugixml_dir}/src/pugixml.cpp)
target_include_directories(quillmere_pugixml SYSTEM PUBLIC ${pugixml_dir}/src)
add_library(pugixml::pugixml ALIAS quillmere_pugixml)

quillmere_one_source_folder(brotli_dir brotli-*)
file(GLOB brotli_sources ${brotli_dir}/c/common/*.c ${brotli_dir}/c/dec/*.c ${brotli_dir}/c/enc/*.c)
add_library(quillmere_brotli STATIC ${brotli_sources})
target_include_directories(quillmere_brotli SYSTEM PUBLIC ${brotli_dir}/c/include)
target_compile_options(quillmere_brotli PRIVATE -w)
add_library(PkgConfig::BROTLI ALIAS quillmere_brotli)

# nlohmann's headers as Debian installs them, copied so that the host's include folder never
# reaches the cross compiler's command line (it would pull glibc's headers in).
file(COPY /usr/include/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/third-party-include)
add_library(quillmere_nlohmann_json INTERFACE)
target_include_directories(quillmere_nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third-party-include)
add_library(nlohmann_json::nlohmann_json ALIAS quillmere_nlohmann_json)

# GoogleTest from the sources Debian's googletest package installs; they define the GTest:: names.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
