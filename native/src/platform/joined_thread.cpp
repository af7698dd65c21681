/*
 * Runs a callable on a fresh native thread with a chosen stack size and name, and blocks until it
 * ends: CreateThread on Windows, pthreads elsewhere. The body stays in this function's frame and
 * only its address reaches the thread. That address is valid only because both branches wait for
 * the thread before returning.
 */
#include "platform/joined_thread.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <pthread.h>
#endif

namespace quillmere::platform {
namespace {

#ifdef _WIN32
DWORD WINAPI thread_start(LPVOID data) {
  (*static_cast<std::function<void()>*>(data))();
  return 0;
}
#else
void* thread_start(void* data) {
  (*static_cast<std::function<void()>*>(data))();
  return nullptr;
}
#endif

}  // namespace

int run_joined_thread(std::size_t stack_bytes, const char* name, std::function<void()> body) {
#ifdef _WIN32
  // STACK_SIZE_PARAM_IS_A_RESERVATION makes stack_bytes the reserved stack size rather than the
  // initially committed one.
  HANDLE thread = ::CreateThread(nullptr, stack_bytes, thread_start, &body, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return static_cast<int>(::GetLastError());
  // Thread names came with Windows 10 1607; older systems simply keep the thread unnamed.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // Looked up at run time, so the program still loads where the function is absent.
  FARPROC found = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription");
  if (found != nullptr) {
    std::wstring wide(name, name + std::char_traits<char>::length(name));  // the names are ASCII
    reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(found))(thread, wide.c_str());
  }
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return 0;
#else
  pthread_attr_t attributes;
  if (int error = ::pthread_attr_init(&attributes)) return error;
  // When this fails, pthread_create is skipped but the attributes are still destroyed before the
  // code is returned.
  int error = ::pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  if (error == 0) error = ::pthread_create(&thread, &attributes, thread_start, &body);
  ::pthread_attr_destroy(&attributes);
  if (error != 0) return error;
  ::pthread_setname_np(thread, name);
  ::pthread_join(thread, nullptr);
  return 0;
#endif
}

}  // namespace quillmere::platform
