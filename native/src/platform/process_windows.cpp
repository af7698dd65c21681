// Windows side of the process layer: CreateProcessW with CREATE_NO_WINDOW, a wide environment
// block with the extra variables, and both pipes read side by side.
#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/text_encoding.h"

namespace quillmere::platform {

// After flushing, the process either ends at once through TerminateProcess or falls back to _Exit,
// so this never returns.
void end_process_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  std::_Exit(code);  // only if the system refused to end us
}

namespace {

// Owns one HANDLE and closes it on reset or destruction; moves leave the source empty, so each
// handle is closed once.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  // Lets a creating call write straight into the owned slot; the slot must be empty then, or the
  // old handle is lost.
  HANDLE* out() { return &h_; }
  void reset() {
    // Both null and INVALID_HANDLE_VALUE count as no handle, since CreateFileW reports failure
    // with the latter.
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// The entry must be longer than the name and have '=' right after it, so "PATHEXT=..." does not
// match "PATH".
bool same_name(const std::wstring& entry, const std::wstring& name) {
  if (entry.size() <= name.size() || entry[name.size()] != L'=') return false;
  // Ordinal comparison that ignores case, since Windows variable names are case-insensitive.
  return CompareStringOrdinal(entry.c_str(), static_cast<int>(name.size()), name.c_str(),
                              static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

// The parent's environment with the extra variables replacing any of the same name.
std::vector<wchar_t> environment_block(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::wstring> names;
  for (const auto& entry : extra) names.push_back(utf8_to_wide(entry.first));
  std::vector<wchar_t> block;
  if (wchar_t* current = GetEnvironmentStringsW()) {
    // The system block is a run of null-terminated strings ended by an empty one; each step skips
    // one string and its terminator.
    for (const wchar_t* p = current; *p != L'\0'; p += wcslen(p) + 1) {
      std::wstring entry(p);
      bool replaced = false;
      for (const auto& name : names) replaced = replaced || same_name(entry, name);
      // The + 1 copies each entry's terminator, keeping the block in the same layout.
      if (!replaced) block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    }
    FreeEnvironmentStringsW(current);
  }
  for (const auto& [name, value] : extra) {
    std::wstring entry = utf8_to_wide(name) + L"=" + utf8_to_wide(value);
    block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
  }
  // The extra null after the last entry's own terminator ends the block.
  block.push_back(L'\0');
  return block;
}

// Ends when ReadFile fails, as it does with a broken pipe once every write end is closed, or when
// it reads nothing.
void read_all(HANDLE pipe, std::string& sink) {
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) sink.append(buffer, read);
}

}  // namespace

Result<ProcessOutput> run_hidden_process(const ProcessRequest& request) {
  // The handles created with this are inheritable; the read ends are made non-inheritable below so
  // the child holds only its own ends.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle out_read, out_write, err_read, err_write;
  if (!CreatePipe(out_read.out(), out_write.out(), &inherit, 0) ||
      !CreatePipe(err_read.out(), err_write.out(), &inherit, 0)) {
    return fail(os_error_text(last_os_error()));
  }
  SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
  Handle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr));
  if (null_input.get() == INVALID_HANDLE_VALUE) return fail(os_error_text(last_os_error()));

  // Only these three handles are inherited, so children started at the same time by other
  // threads never keep our pipes open.
  HANDLE inherited[3] = {null_input.get(), out_write.get(), err_write.get()};
  SIZE_T attribute_size = 0;
  // This first call only reports the storage size needed for one attribute.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  std::vector<unsigned char> attribute_storage(attribute_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size) ||
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    return fail(os_error_text(last_os_error()));
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_input.get();
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError = err_write.get();
  startup.lpAttributeList = attributes;

  std::wstring program = request.program.native();
  // The program path is turned into UTF-8 for quoting and the whole line is widened again;
  // unpaired surrogates in the path would not survive.
  std::wstring command_line = utf8_to_wide(windows_command_line(
      utf16_to_utf8_lossy(std::u16string(program.begin(), program.end())), request.arguments));
  std::vector<wchar_t> environment = environment_block(request.extra_environment);
  PROCESS_INFORMATION info{};
  // bInheritHandles must be TRUE for the handle list to take effect.
  BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                                    EXTENDED_STARTUPINFO_PRESENT,
                                environment.data(), nullptr, &startup.StartupInfo, &info);
  // The error is taken now, before DeleteProcThreadAttributeList can change the last error.
  int start_error = started ? 0 : last_os_error();
  DeleteProcThreadAttributeList(attributes);
  if (!started) return fail(os_error_text(start_error));
  Handle process(info.hProcess);
  Handle thread(info.hThread);

  // Closing the parent's write ends lets the reads below end once the child exits, and the input
  // handle is no longer needed.
  out_write.reset();
  err_write.reset();
  null_input.reset();
  ProcessOutput output;
  // Standard error is read on a second thread while this thread reads standard output, so a child
  // blocked on either full pipe cannot stall the other read.
  std::thread error_reader([&] { read_all(err_read.get(), output.standard_error); });
  read_all(out_read.get(), output.standard_output);
  error_reader.join();

  WaitForSingleObject(process.get(), INFINITE);
  // Stays 1 if GetExitCodeProcess fails.
  DWORD exit_code = 1;
  GetExitCodeProcess(process.get(), &exit_code);
  output.exit_code = static_cast<int>(exit_code);
  return output;
}

}  // namespace quillmere::platform
#endif
