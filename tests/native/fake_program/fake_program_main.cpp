// A child program for tests, in place of a shell script, so that the same fixtures run on every
// system. A test copies it where a program is expected and writes what it should do as JSON into
// a file of the copy's name with ".json" appended:
//   "recordArguments": a file that receives each argument followed by a line "--"
//   "recordRequest":   a file that receives QUILLMERE_REQUEST, when it is set
//   "failWhenRequestSet": a text written to standard error, exit code 1, when QUILLMERE_REQUEST is set
//   "recordConsoleWindow": a file that receives "yes" when the program has a console window, else "no"
//                     (Windows only)
//   "withoutConsole": true to let go of its console first, as a windowed program has none (Windows only)
//   "flood":  how many 4096-byte blocks go to both output streams, interleaved, before the rest
//   "then": a program run with the same arguments in place of all below, its output and exit code
//           passed on; before it, when QUILLMERE_REQUEST holds "whenRequestContains", the file
//           "copyFrom" is copied over "copyTo"
//   "countCallsIn", "runningAfterCalls": counts the runs in that file and answers a browser check,
//           {"running":false} up to that many runs and {"running":true} after them
//   "stderrBytes": each character (U+0000 to U+00FF) written as one byte, for bytes that are not UTF-8
//   "stderr", "stdout": texts written, in this order; "exit": the exit code (0 when absent)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "backend/data_files.h"
#include "json/document.h"
#include "platform/arguments.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text_encoding.h"

namespace {

namespace fs = std::filesystem;

fs::path own_path() {
#ifdef _WIN32
  wchar_t buffer[32768];
  DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
  return fs::path(std::wstring(buffer, length));
#else
  return fs::read_symlink("/proc/self/exe");
#endif
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(quillmere::platform::path_from_utf8(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string text_member(const quillmere::Json& plan, const char* name) {
  auto found = plan.find(name);
  return found != plan.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void put(std::FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmere;
#ifdef _WIN32
  // Bytes pass through unchanged, line feeds included.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  fs::path plan_path = own_path();
  plan_path += ".json";
  auto plan = read_json_file(plan_path);
  if (!plan.ok() || !plan.value().is_object()) {
    std::fprintf(stderr, "fake program: no usable %s\n", platform::path_text(plan_path).c_str());
    return 125;
  }
  const Json& does = plan.value();
  const std::vector<std::string> arguments = platform::utf8_arguments(argc, argv);
  const auto request = platform::environment_text("QUILLMERE_REQUEST");

  if (std::string file = text_member(does, "recordArguments"); !file.empty()) {
    std::string lines;
    for (std::size_t i = 1; i < arguments.size(); ++i) lines += arguments[i] + "\n--\n";
    write_file(file, lines);
  }
  if (std::string file = text_member(does, "recordRequest"); !file.empty() && request) write_file(file, *request);
#ifdef _WIN32
  if (std::string file = text_member(does, "recordConsoleWindow"); !file.empty()) {
    write_file(file, GetConsoleWindow() != nullptr ? "yes" : "no");
  }
  if (does.value("withoutConsole", false)) FreeConsole();
#endif
  if (std::string text = text_member(does, "failWhenRequestSet"); !text.empty() && request) {
    put(stderr, text);
    return 1;
  }
  if (std::string then = text_member(does, "then"); !then.empty()) {
    if (request && request->find(text_member(does, "whenRequestContains")) != std::string::npos) {
      std::ifstream from(platform::path_from_utf8(text_member(does, "copyFrom")), std::ios::binary);
      std::ostringstream bytes;
      bytes << from.rdbuf();
      write_file(text_member(does, "copyTo"), bytes.str());
    }
    auto ran = platform::run_hidden_process(
        {platform::path_from_utf8(then), std::vector<std::string>(arguments.begin() + 1, arguments.end()), {}});
    if (!ran.ok()) {
      put(stderr, ran.error());
      return 125;
    }
    put(stdout, ran.value().standard_output);
    put(stderr, ran.value().standard_error);
    return ran.value().exit_code;
  }
  if (std::string file = text_member(does, "countCallsIn"); !file.empty()) {
    std::ifstream in(platform::path_from_utf8(file));
    int calls = 0;
    in >> calls;
    in.close();
    write_file(file, std::to_string(++calls));
    put(stdout, calls > does.value("runningAfterCalls", 0) ? "{\"running\":true}\n" : "{\"running\":false}\n");
    return 0;
  }
  const std::string block(4096, 'e');
  for (int i = 0; i < does.value("flood", 0); ++i) {
    put(stderr, block);
    put(stdout, std::string(4096, ' '));
  }
  std::string bytes;
  for (char16_t unit : utf8_to_utf16(text_member(does, "stderrBytes"))) bytes += static_cast<char>(unit);
  put(stderr, bytes);
  put(stderr, text_member(does, "stderr"));
  put(stdout, text_member(does, "stdout"));
  return does.value("exit", 0);
}
