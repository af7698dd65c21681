#pragma once
// Services every backend operation shares: the per-user data folder, the clock, whole-file reads
// and the texts that file-system and JSON failures become.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "json/document.h"
#include "common/result.h"

namespace quillmere {

namespace fs = std::filesystem;

// LOCALAPPDATA, or the failure that says it is not set.
Result<fs::path> local_app_data_folder();

// LOCALAPPDATA joined with "Quillmere", created with its parents when missing.
Result<fs::path> ensure_data_folder();

// The folder of the data folder where another program's database is copied when it cannot be
// read where it lies (made only then, by the reader), or why there is none.
Result<fs::path> database_copies_folder();

// Unix milliseconds of the wall clock; 0 when the clock stands before 1970.
std::int64_t now_unix_ms();
std::int64_t unix_ms_at(std::chrono::system_clock::time_point instant);

// The whole file as bytes, or io_error_text of the failure.
Result<std::string> read_file_bytes(const fs::path& path);

// The whole file as one strict JSON document, or the I/O or JSON failure text.
Result<Json> read_json_file(const fs::path& path);

// The same reading, keeping only the selected parts of the document.
Result<Json> read_json_file(const fs::path& path, const JsonSelection& keep);

// The same again with the file's bytes read into `room`, whose memory serves the next file: a
// caller reading many files keeps one room for all of them.
Result<Json> read_json_file(const fs::path& path, const JsonSelection& keep, std::string& room);

// The system's message for the failure, then " (os error ", the code and ")".
std::string io_error_text(const std::error_code& error);

}  // namespace quillmere
