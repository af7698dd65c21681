// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView library, for the Windows suite under
// wine, where no runtime can be installed. It is built from the vendor's header (its C form, so each
// interface is a table of typed slots we fill) and plays the runtime's side.
//
// Every call of its environment-creation export is recorded in fake-runtime-calls.txt beside the
// library (the runtime kind and the user data folder, one call per line), the path of the
// library it needs, as loaded, in fake-runtime-part.txt, and where a library it asks for by name
// alone was found, or "not found", in fake-runtime-by-name.txt. Then:
// - without QUILLMERE_FAKE_WEBVIEW2_PLAN it fails with the HRESULT in QUILLMERE_FAKE_WEBVIEW2_HRESULT
//   (hexadecimal; E_FAIL when unset): returned at once, or, when QUILLMERE_FAKE_WEBVIEW2_LATE is
//   set, handed to the completion handler as a real runtime reports a failure found later;
// - with it, it plays a whole session: environment, controller and web view, the page's load with
//   every page file asked for through resource interception, and then the plan's steps (words
//   separated by blanks, see play_step) once the page has loaded. What it sees is written to
//   fake-runtime-session.txt beside the library, one fact a line, for tests/windows/window to check.
//   Each object it hands out counts its references and logs "held" when the first is taken and
//   "freed" when the last is given back ("over-released" past that); a call to any slot the host
//   is not expected to use logs "unexpected". Each object of the host's that it keeps (event and
//   completion handlers, response streams) must be the host's no more once the stand-in lets go
//   of it: "host's ... given back" when its count then falls to nothing, "host's ... still held"
//   when it does not.
#define CINTERFACE
#include <windows.h>
#include <objbase.h>

#include <WebView2.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The library the stand-in needs (fake_runtime_part.cpp): where the copy loaded with it lies.
extern "C" __declspec(dllimport) const wchar_t* fake_runtime_part_path();

namespace {

// ---- what the stand-in writes

std::wstring library_folder() {
  // Finds the module that holds this very function, so the folder is the library's own and not the
  // host program's. The unchanged-reference-count flag means no FreeLibrary is owed for the
  // handle. The folder keeps its trailing backslash so a file name can simply be appended to it.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&library_folder), &self);
  // A path longer than MAX_PATH is cut short here, and the folder taken from it is cut short with
  // it.
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring folder(path);
  // When the path holds no backslash, find_last_of gives npos and npos + 1 wraps to 0, so the
  // folder is empty and files are written relative to the current folder.
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

// Converts in two passes: the first call only measures the UTF-8 size and the second fills a
// string of exactly that size. Empty text returns early, so the conversion is never called with a
// length of zero.
std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// Works like utf8 in the other direction: one pass measures the UTF-16 length and a second fills
// it, with empty input returned at once.
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Every log file shares one static mutex, so lines written from different threads never
// interleave. The file is opened, appended to and closed for each line, so each fact is on disk
// before the next event is raised and nothing is left in a buffer if the process ends abruptly.
// Binary mode keeps "\n" from becoming "\r\n". If the file cannot be opened, the line is dropped
// without notice.
void append_line(const wchar_t* name, const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  FILE* out = _wfopen((library_folder() + name).c_str(), L"ab");
  if (out == nullptr) return;
  std::fprintf(out, "%s\n", line.c_str());
  std::fclose(out);
}

// The format attribute lets the compiler check the arguments against the format. A line longer
// than 2047 characters is truncated by vsnprintf rather than overflowing the buffer.
[[gnu::format(gnu_printf, 1, 2)]] void log(const char* format, ...) {
  char line[2048];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  append_line(L"fake-runtime-session.txt", line);
}

const char* yes(bool value) { return value ? "yes" : "no"; }

// Strings returned through the interfaces are allocated with CoTaskMemAlloc because COM callers
// free out-strings with CoTaskMemFree. The copy includes the terminator, hence size + 1. If the
// allocation fails, the getter still returns S_OK with a null string.
LPWSTR co_string(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return copy;
}

// ---- objects: a slot table from the header, a reference count, and the interfaces answered

struct Object {
  // Every derived object keeps this pointer at offset zero, so a pointer to the object can also
  // serve as the interface pointer COM expects, since COM reads the slot table through the
  // object's first word.
  const void* table;  // first, where COM looks for it
  // Objects start with no reference. The first add_ref, normally from hand_out, logs "held", and
  // the release that brings the count back to zero logs "freed".
  LONG references = 0;
  // Only appears in the log. Together with number it names an object, as in "freed Controller#3".
  const char* kind = "";
  int number = 0;
  // The IIDs QueryInterface answers besides IUnknown. One table serves all of them, because each
  // newer version's table extends the older one's slots.
  std::vector<const IID*> interfaces;
  // Runs once, right after "freed" is logged, when the last reference goes. Responses use it to
  // give the host's stream back.
  std::function<void()> on_freed;
};

// A single counter for every kind of object, so numbers are unique across kinds: the first object
// made is #1 and the next, whatever its kind, is #2.
int made_objects = 0;

// T must derive from Object and starts with no references. The caller hands it out or takes its
// own reference as needed.
template <class T>
T* make(const void* table, const char* kind, std::vector<const IID*> interfaces) {
  auto* object = new T();  // never deleted: a late call on a freed object must still be seen
  object->table = table;
  object->kind = kind;
  // Pre-increment, so numbering starts at 1.
  object->number = ++made_objects;
  object->interfaces = std::move(interfaces);
  return object;
}

template <class T = Object, class Interface>
T* self(Interface* object) {
  return static_cast<T*>(reinterpret_cast<Object*>(object));
}

// Logs "held" only on the step from zero to one. An object taken again after it was freed
// therefore logs "held" a second time.
ULONG add_ref(Object* object) {
  if (object->references++ == 0) log("held %s#%d", object->kind, object->number);
  return static_cast<ULONG>(object->references);
}

ULONG release(Object* object) {
  // A release with nothing held logs "over-released" and leaves the count at zero, so later counts
  // for that object stay meaningful instead of going negative.
  if (object->references <= 0) {
    log("over-released %s#%d", object->kind, object->number);
    return 0;
  }
  if (--object->references == 0) {
    log("freed %s#%d", object->kind, object->number);
    // The object's memory is not reclaimed. Only its on_freed action runs.
    if (object->on_freed) object->on_freed();
  }
  return static_cast<ULONG>(object->references);
}

// The object as the interface the caller asked for, with a reference for it.
template <class Interface>
Interface* hand_out(Object* object) {
  // The reference belongs to the receiver, who must release it. The cast works because the
  // object's first word is its slot table.
  add_ref(object);
  return reinterpret_cast<Interface*>(object);
}

// Follows the COM rules: a null out-pointer gives E_POINTER, and *out is cleared before anything
// else so a failing call leaves no stale pointer.
HRESULT query_interface(Object* object, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // IUnknown is always answered. Every other IID must appear in the object's list. Any IID that
  // matches gets back the same pointer, with one new reference.
  bool known = IsEqualIID(iid, IID_IUnknown);
  for (const IID* offered : object->interfaces) known = known || IsEqualIID(iid, *offered);
  if (!known) return E_NOINTERFACE;
  *out = hand_out<void>(object);
  return S_OK;
}

// Lets go of an object of the host's that the stand-in took a reference to: that was the last
// reference, since the host keeps none of its own to what it hands over.
template <class HostObject>
void let_go(HostObject* object, const char* what) {
  // The host hands objects over without keeping a reference of its own, so this Release should end
  // the object's life. Any count left over is logged as the number of references still held.
  ULONG left = object->lpVtbl->Release(object);
  if (left == 0) {
    log("host's %s given back", what);
  } else {
    log("host's %s still held %lu times", what, static_cast<unsigned long>(left));
  }
}

template <std::size_t Slot>
HRESULT STDMETHODCALLTYPE unexpected(Object* object) {
  log("unexpected %s slot %zu", object->kind, Slot);
  return E_NOTIMPL;
}

// A slot table with IUnknown in place and every other slot logging its use as unexpected.
template <class Table, std::size_t... Slots>
Table stubbed(std::index_sequence<Slots...>) {
  // Fills the table byte for byte from an array holding one unexpected<N> per slot. For a table of
  // ten slots, slots 0 through 9 get unexpected<0> through unexpected<9>. The static_assert breaks
  // the build if the slot count and the table size disagree.
  Table table;
  void* slots[] = {reinterpret_cast<void*>(&unexpected<Slots>)...};
  static_assert(sizeof slots == sizeof table);
  std::memcpy(&table, slots, sizeof table);
  // Slots 0 to 2 are replaced with the real IUnknown methods. Each capture-free generic lambda
  // converts to the slot's own function-pointer type, with the object parameter deduced from it.
  table.QueryInterface = [](auto* object, REFIID iid, void** out) { return query_interface(self(object), iid, out); };
  table.AddRef = [](auto* object) { return add_ref(self(object)); };
  table.Release = [](auto* object) { return release(self(object)); };
  return table;
}

template <class Table>
Table stubbed() {
  // Counts the slots as the table's size divided by the size of a pointer, so the table must hold
  // nothing but function pointers.
  return stubbed<Table>(std::make_index_sequence<sizeof(Table) / sizeof(void*)>());
}

// ---- session state; everything below runs on the thread that asked for the environment

constexpr const wchar_t* kAppOrigin = L"https://quillmere.localhost";
// The origin that the message-elsewhere and new-window steps claim to come from. It is also the
// first entry in kAwayFromThePage.
constexpr const wchar_t* kElsewhere = L"https://elsewhere.example/";
// Addresses that are not the app's page, each of which a page's navigation may head for: other
// origins and schemes, the app's own host under another scheme or port, and addresses that only
// begin like the app's origin.
const wchar_t* const kAwayFromThePage[] = {
    kElsewhere,
    L"http://elsewhere.example/",
    L"file:///C:/Windows/win.ini",
    L"data:text/html,<p>elsewhere</p>",
    L"javascript:alert(document.domain)",
    L"http://quillmere.localhost/index.html",
    L"https://quillmere.localhost:8443/index.html",
    L"blob:https://quillmere.localhost/4f0c2b1e-5d3a-4c6b-9e8f-0a1b2c3d4e5f",
    L"https://quillmere.localhost.evil.example/index.html",
    L"https://quillmere.localhost@evil.example/index.html",
};
// Every kind of permission the runtime may ask about, as its header names them.
const std::pair<COREWEBVIEW2_PERMISSION_KIND, const char*> kPermissionKinds[] = {
    {COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION, "an unknown permission"},
    {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, "the microphone"},
    {COREWEBVIEW2_PERMISSION_KIND_CAMERA, "the camera"},
    {COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, "geolocation"},
    {COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, "notifications"},
    {COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS, "other sensors"},
    {COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, "reading the clipboard"},
    {COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS, "multiple automatic downloads"},
    {COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE, "reading and writing files"},
    {COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY, "autoplay"},
    {COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS, "local fonts"},
    {COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES, "MIDI system exclusive messages"},
    {COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT, "window management"},
};
// The files the page asks for after its entry document, in this order. Names ending in ".css" are
// requested as stylesheets and all others as scripts.
const wchar_t* const kPageFiles[] = {L"/styles.css", L"/main.js", L"/host.js", L"/notification-api.js",
                                     L"/security.js", L"/threat-rules.js"};

// The thread of the first environment call that had a plan. Later calls are compared with it and
// the comparison is logged.
DWORD environment_thread = 0;
HWND pump = nullptr;  // a message-only window: the runtime's own work arrives as posted messages
// Queued work runs first in, first out. later() posts one message per task, and each message runs
// exactly one task, so the tasks run in the order they were queued.
std::deque<std::function<void()>> tasks;
// The words of QUILLMERE_FAKE_WEBVIEW2_PLAN, read once with the first planned call. next_step
// indexes the word to play next.
std::vector<std::string> plan;
std::size_t next_step = 0;
std::function<bool()> step_finished;  // the condition the current step waits for
// The process failure the next page load meets before it completes, if any.
std::optional<COREWEBVIEW2_PROCESS_FAILED_KIND> failing_again;
// That page load's navigation completes, unsuccessfully, before the failure.
bool navigation_failing_first = false;
// Counts only programmatic MoveFocus calls. It is logged at each page load, and the activate step
// checks whether it grew.
int focus_moves = 0;
// Counts NotifyParentWindowPositionChanged calls. The move step checks whether it grew.
int position_notes = 0;
// Counts page loads across every web view. The first load starts the plan, and steps that wait for
// a reload compare against this count.
int page_loads = 0;
// More than one web view made logs "web view made again", which is how a host recovering from a
// browser-process failure shows up.
int web_views_made = 0;
// Counts Reload calls. The hang steps compare it before and after their reports to see whether the
// host reloaded.
int reloads = 0;
// Ids for calls the page posts. It starts at 1 and rises by one per call. kReusedCallId is kept
// apart from it.
std::uint64_t next_call_id = 1;
// The id read from each of the host's posts to the page, in order, and 0 when a post has none. It
// is never cleared, so a step that needs a fresh answer must pass a starting index to answered().
std::vector<std::uint64_t> answered_ids;
// A call of the host's that fails once, as a step asks: "reload", "navigate", "script",
// "controller" or "environment"; returned at once, or handed to the completion handler later when
// `failing_late`.
std::string failing_call;
// Tells callers of fails() whether to return E_FAIL at once or to report the failure later through
// the completion handler.
bool failing_late = false;
// The step ends once the failure has been met.
bool failure_met = false;
// The next web view's browser process fails while its bridge script is being added, and the
// script's completion comes after that, with a failure.
bool browser_failing_during_script = false;

// A private message number within the WM_APP range, so it cannot clash with system messages sent
// to the pump window.
constexpr UINT kRunTask = WM_APP + 7;

// Runs one queued task per kRunTask message and ignores the message when the queue is empty. The
// task is moved out and popped before it runs. A task that raises host events can start a nested
// message loop, and the inner loop then picks up the next task instead of running this one again.
LRESULT CALLBACK pump_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != kRunTask) return DefWindowProcW(window, message, wparam, lparam);
  if (tasks.empty()) return 0;
  auto task = std::move(tasks.front());
  tasks.pop_front();
  task();
  return 0;
}

// Work reaches the host only when its thread's message loop dispatches the pump's message.
// Completions and events therefore arrive after the call that caused them has returned, on that
// thread, as the runtime's own do.
void later(std::function<void()> task) {
  tasks.push_back(std::move(task));
  PostMessageW(pump, kRunTask, 0, 0);
}

void play_next_step();
void check_step();

// The step is checked on a later turn rather than at once, so the failing call, or the handler
// that received the failure, finishes before the next step starts.
void failure_met_now() {
  failure_met = true;
  later(check_step);
}

// Whether the host's call `call` is the one to fail; the step waiting for that failure moves on.
bool fails(const char* call) {
  // The failure is one-shot: failing_call is cleared, so the host's retry of the same call
  // succeeds. For example, "renderer-exit:reload-fails" makes the first Reload return E_FAIL and
  // the next one load. A late failure does not end the step here. The caller does that once it has
  // handed the failure to the completion handler.
  if (failing_call != call) return false;
  failing_call.clear();
  log("%s fails%s", call, failing_late ? " late" : "");
  if (!failing_late) failure_met_now();
  return true;
}

// Called after every event the host may answer: moves on once the current step is done.
void check_step() {
  // step_finished is cleared before the next step is queued, so a second check before that step
  // runs finds nothing and cannot queue the step twice.
  if (step_finished && step_finished()) {
    step_finished = nullptr;
    later(play_next_step);
  }
}

bool on_window_thread(HWND window) { return GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId(); }

// If COM is not initialised on the thread, CoGetApartmentType fails and the answer is "no".
bool in_single_threaded_apartment() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
}

// Event handlers as the runtime keeps them: one reference each until the web view is closed.
template <class Handler>
struct Handlers {
  // The name only appears in the log lines written when a handler is given back.
  explicit Handlers(const char* what) : name(what) {}
  const char* name;  // for the log
  // Pairs of token and handler, in the order they were added. Handlers are invoked in that order.
  std::vector<std::pair<std::int64_t, Handler*>> list;
  // Takes one reference to the handler, which is held until remove or clear. The token counter is
  // a static inside a template member, so each handler type numbers its own tokens from 1.
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    static std::int64_t next_token = 0;
    if (handler == nullptr || token == nullptr) return E_POINTER;
    handler->lpVtbl->AddRef(handler);
    token->value = ++next_token;
    list.emplace_back(token->value, handler);
    return S_OK;
  }
  // An unknown token, or one already removed, is ignored and still gets S_OK, so removing the same
  // registration twice gives the handler back only once.
  HRESULT remove(EventRegistrationToken token) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->first != token.value) continue;
      let_go(it->second, name);
      list.erase(it);
      return S_OK;
    }
    return S_OK;
  }
  template <class Sender, class Args>
  void invoke(Sender* sender, Args* args) {
    // Iterates over a copy, so a handler that adds or removes handlers while it runs does not
    // disturb the loop. Such changes apply from the next event on.
    auto current = list;
    for (auto& [token, handler] : current) handler->lpVtbl->Invoke(handler, sender, args);
  }
  // Gives back every handler still registered and leaves the list empty. Events raised afterwards
  // reach no one.
  void clear() {
    for (auto& [token, handler] : list) let_go(handler, name);
    list.clear();
  }
};

struct Environment;
struct Controller;

// Every flag starts TRUE, so a "no" in the navigate log line means the host turned that setting
// off. Of all these settings, only the dev-tools flag can also be read back.
struct Settings : Object {
  BOOL dev_tools = TRUE;
  BOOL context_menus = TRUE;
  BOOL host_objects = TRUE;
  BOOL status_bar = TRUE;
  BOOL accelerator_keys = TRUE;
  BOOL script_dialogs = TRUE;
  BOOL general_autofill = TRUE;
  BOOL password_autosave = TRUE;
  BOOL swipe_navigation = TRUE;
  BOOL zoom_control = TRUE;
  BOOL pinch_zoom = TRUE;
  BOOL error_page = TRUE;
  BOOL reputation_checking = TRUE;
};

struct WebView : Object {
  Controller* controller = nullptr;
  Environment* environment = nullptr;
  Settings* settings = nullptr;
  // Set once by close_view. Queued load work checks it and stops, so a closed view loads nothing
  // more.
  bool closed = false;
  int loads = 0;
  // The address of the last navigation that went ahead. Reload loads it again, and
  // reload-with-call-open navigates to it.
  std::wstring source;
  // The count of scripts added is logged at each navigation as the bridge scripts present before
  // it. A script's 1-based position is the id given to its completion handler.
  std::vector<std::wstring> scripts;
  // Only filters ending in '*' ever match, by the prefix before the star. The context given with a
  // filter is logged but plays no part in matching.
  std::vector<std::wstring> filters;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting{"navigation-starting handler"};
  Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed{"navigation-completed handler"};
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message{"web-message handler"};
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested{"resource-requested handler"};
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window{"new-window handler"};
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed{"process-failed handler"};
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_requested{"permission-requested handler"};
  Handlers<ICoreWebView2DownloadStartingEventHandler> download_starting{"download-starting handler"};
};

// Visible by default with an opaque white background. The bounds are exactly what the host last
// set, and the page area in the logs is computed from them.
struct Controller : Object {
  HWND parent = nullptr;
  RECT bounds{};
  BOOL visible = TRUE;
  BOOL external_drop = TRUE;
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};
  WebView* view = nullptr;
};

struct Environment : Object {};

// content holds a reference taken when the response was made. on_freed gives that reference back
// to the host once the last reference to the response goes.
struct Response : Object {
  IStream* content = nullptr;
  int status = 0;
  std::wstring headers;
};

struct Request : Object {
  std::wstring uri;
};

// Holds the work that finishes a resource request. It is cleared on the first Complete, so a
// second Complete is detected.
struct Deferral : Object {
  std::function<void()> on_complete;
};

// deferred records whether the host asked for a deferral during the event. If it did not, the
// request is finished as soon as the handlers return.
struct ResourceArgs : Object {
  Request* request = nullptr;
  Response* response = nullptr;
  Deferral* deferral = nullptr;
  bool deferred = false;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
};

struct NavigationArgs : Object {
  std::wstring uri;
  BOOL cancel = FALSE;
};

struct CompletedArgs : Object {
  BOOL success = TRUE;
};

// window_given records that put_NewWindow was called at all, even with a null web view.
struct NewWindowArgs : Object {
  std::wstring uri;
  BOOL handled = FALSE;
  bool window_given = false;
};

struct MessageArgs : Object {
  std::wstring source;
  std::wstring text;
};

struct FailureArgs : Object {
  COREWEBVIEW2_PROCESS_FAILED_KIND failure{};
};

struct PermissionArgs : Object {
  COREWEBVIEW2_PERMISSION_KIND permission{};
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

struct DownloadArgs : Object {
  BOOL cancel = FALSE;
  BOOL handled = FALSE;
};

// The web view made most recently. Each new controller replaces it, and every step acts on it.
WebView* current_view = nullptr;

// ---- the slot tables

const ICoreWebView2Settings8Vtbl settings_table = [] {
  // Each table is built once, during static initialisation. A setter stores its value and returns
  // S_OK, the comma operator yielding S_OK after the assignment. Any slot not set here logs
  // "unexpected".
  auto table = stubbed<ICoreWebView2Settings8Vtbl>();
  table.put_IsZoomControlEnabled = [](auto* s, BOOL value) -> HRESULT {
    return self<Settings>(s)->zoom_control = value, S_OK;
  };
  table.put_IsPinchZoomEnabled = [](auto* s, BOOL value) -> HRESULT { return self<Settings>(s)->pinch_zoom = value, S_OK; };
  table.put_IsBuiltInErrorPageEnabled = [](auto* s, BOOL value) -> HRESULT {
    return self<Settings>(s)->error_page = value, S_OK;
  };
  table.put_IsReputationCheckingRequired = [](auto* s, BOOL value) -> HRESULT {
    return self<Settings>(s)->reputation_checking = value, S_OK;
  };
  table.put_AreDefaultScriptDialogsEnabled = [](auto* s, BOOL value) -> HRESULT {
    return self<Settings>(s)->script_dialogs = value, S_OK;
  };
  table.put_IsGeneralAutofillEnabled = [](auto* s, BOOL value) -> HRESULT {
    return self<Settings>(s)->general_autofill = value, S_OK;
  };
  table.put_IsPasswordAutosaveEnabled = [](auto* s, BOOL value) -> HRESULT {
    return self<Settings>(s)->password_autosave = value, S_OK;
  };
  table.put_IsSwipeNavigationEnabled = [](auto* s, BOOL value) -> HRESULT {
    return self<Settings>(s)->swipe_navigation = value, S_OK;
  };
  table.put_AreDevToolsEnabled = [](auto* s, BOOL value) -> HRESULT { return self<Settings>(s)->dev_tools = value, S_OK; };
  table.get_AreDevToolsEnabled = [](auto* s, BOOL* value) -> HRESULT { return *value = self<Settings>(s)->dev_tools, S_OK; };
  table.put_AreDefaultContextMenusEnabled = [](auto* s, BOOL value) -> HRESULT {
    return self<Settings>(s)->context_menus = value, S_OK;
  };
  table.put_AreHostObjectsAllowed = [](auto* s, BOOL value) -> HRESULT { return self<Settings>(s)->host_objects = value, S_OK; };
  table.put_IsStatusBarEnabled = [](auto* s, BOOL value) -> HRESULT { return self<Settings>(s)->status_bar = value, S_OK; };
  table.put_AreBrowserAcceleratorKeysEnabled = [](auto* s, BOOL value) -> HRESULT {
    return self<Settings>(s)->accelerator_keys = value, S_OK;
  };
  return table;
}();

// Every request reports the GET method, whatever resource it is for.
const ICoreWebView2WebResourceRequestVtbl request_table = [] {
  auto table = stubbed<ICoreWebView2WebResourceRequestVtbl>();
  table.get_Uri = [](auto* r, LPWSTR* uri) -> HRESULT { return *uri = co_string(self<Request>(r)->uri), S_OK; };
  table.get_Method = [](auto*, LPWSTR* method) -> HRESULT { return *method = co_string(L"GET"), S_OK; };
  return table;
}();

// Only the status code can be read back. Content and headers are read directly by report_response.
const ICoreWebView2WebResourceResponseVtbl response_table = [] {
  auto table = stubbed<ICoreWebView2WebResourceResponseVtbl>();
  table.get_StatusCode = [](auto* r, int* status) -> HRESULT { return *status = self<Response>(r)->status, S_OK; };
  return table;
}();

const ICoreWebView2DeferralVtbl deferral_table = [] {
  auto table = stubbed<ICoreWebView2DeferralVtbl>();
  // A second Complete logs "deferral completed twice" and returns E_UNEXPECTED without running
  // anything.
  table.Complete = [](auto* d) -> HRESULT {
    auto* deferral = self<Deferral>(d);
    if (!deferral->on_complete) {
      log("deferral completed twice");
      return E_UNEXPECTED;
    }
    // The work is moved out and cleared before it runs. Finishing releases the args and queues the
    // next resource, and a Complete reached during that work must already find nothing left to
    // run.
    auto complete = std::move(deferral->on_complete);
    deferral->on_complete = nullptr;
    complete();
    return S_OK;
  };
  return table;
}();

const ICoreWebView2WebResourceRequestedEventArgsVtbl resource_args_table = [] {
  auto table = stubbed<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
  table.get_Request = [](auto* a, ICoreWebView2WebResourceRequest** request) -> HRESULT {
    return *request = hand_out<ICoreWebView2WebResourceRequest>(self<ResourceArgs>(a)->request), S_OK;
  };
  // The new response is referenced before the old one is released, so setting the same response
  // twice never frees it in between. A null response clears it. The reference kept here is given
  // back when the request finishes.
  table.put_Response = [](auto* a, ICoreWebView2WebResourceResponse* response) -> HRESULT {
    auto* args = self<ResourceArgs>(a);
    if (response != nullptr) add_ref(self(response));
    if (args->response != nullptr) release(args->response);
    args->response = response != nullptr ? self<Response>(response) : nullptr;
    return S_OK;
  };
  // Each call hands out another reference to the same deferral and marks the request as deferred.
  table.GetDeferral = [](auto* a, ICoreWebView2Deferral** out) -> HRESULT {
    auto* args = self<ResourceArgs>(a);
    args->deferred = true;
    return *out = hand_out<ICoreWebView2Deferral>(args->deferral), S_OK;
  };
  table.get_ResourceContext = [](auto* a, COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) -> HRESULT {
    return *context = self<ResourceArgs>(a)->context, S_OK;
  };
  return table;
}();

const ICoreWebView2NavigationStartingEventArgsVtbl navigation_args_table = [] {
  auto table = stubbed<ICoreWebView2NavigationStartingEventArgsVtbl>();
  table.get_Uri = [](auto* a, LPWSTR* uri) -> HRESULT { return *uri = co_string(self<NavigationArgs>(a)->uri), S_OK; };
  // Every navigation reports itself as started by the user and as not redirected.
  table.get_IsUserInitiated = [](auto*, BOOL* value) -> HRESULT { return *value = TRUE, S_OK; };
  table.get_IsRedirected = [](auto*, BOOL* value) -> HRESULT { return *value = FALSE, S_OK; };
  table.get_Cancel = [](auto* a, BOOL* value) -> HRESULT { return *value = self<NavigationArgs>(a)->cancel, S_OK; };
  table.put_Cancel = [](auto* a, BOOL value) -> HRESULT { return self<NavigationArgs>(a)->cancel = value, S_OK; };
  // The id is the args object's own number. Every event therefore carries a distinct id, and the
  // starting and completed events of one load never share one.
  table.get_NavigationId = [](auto* a, UINT64* id) -> HRESULT { return *id = static_cast<UINT64>(self(a)->number), S_OK; };
  return table;
}();

const ICoreWebView2NavigationCompletedEventArgsVtbl completed_args_table = [] {
  auto table = stubbed<ICoreWebView2NavigationCompletedEventArgsVtbl>();
  table.get_IsSuccess = [](auto* a, BOOL* value) -> HRESULT { return *value = self<CompletedArgs>(a)->success, S_OK; };
  // A successful navigation reports the unknown error status. A failed one reports a connection
  // aborted.
  table.get_WebErrorStatus = [](auto* a, COREWEBVIEW2_WEB_ERROR_STATUS* status) -> HRESULT {
    return *status = self<CompletedArgs>(a)->success ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                                                     : COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED,
           S_OK;
  };
  table.get_NavigationId = [](auto* a, UINT64* id) -> HRESULT { return *id = static_cast<UINT64>(self(a)->number), S_OK; };
  return table;
}();

const ICoreWebView2NewWindowRequestedEventArgsVtbl new_window_args_table = [] {
  auto table = stubbed<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
  table.get_Uri = [](auto* a, LPWSTR* uri) -> HRESULT { return *uri = co_string(self<NewWindowArgs>(a)->uri), S_OK; };
  // Any value counts as a window given, even null.
  table.put_NewWindow = [](auto* a, ICoreWebView2*) -> HRESULT { return self<NewWindowArgs>(a)->window_given = true, S_OK; };
  table.put_Handled = [](auto* a, BOOL value) -> HRESULT { return self<NewWindowArgs>(a)->handled = value, S_OK; };
  table.get_Handled = [](auto* a, BOOL* value) -> HRESULT { return *value = self<NewWindowArgs>(a)->handled, S_OK; };
  table.get_IsUserInitiated = [](auto*, BOOL* value) -> HRESULT { return *value = TRUE, S_OK; };
  return table;
}();

const ICoreWebView2WebMessageReceivedEventArgsVtbl message_args_table = [] {
  auto table = stubbed<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
  table.get_Source = [](auto* a, LPWSTR* source) -> HRESULT {
    return *source = co_string(self<MessageArgs>(a)->source), S_OK;
  };
  // Always succeeds and returns the message text as it is. The text is the JSON that post_call
  // builds.
  table.TryGetWebMessageAsString = [](auto* a, LPWSTR* text) -> HRESULT {
    return *text = co_string(self<MessageArgs>(a)->text), S_OK;
  };
  return table;
}();

const ICoreWebView2ProcessFailedEventArgsVtbl failure_args_table = [] {
  auto table = stubbed<ICoreWebView2ProcessFailedEventArgsVtbl>();
  table.get_ProcessFailedKind = [](auto* a, COREWEBVIEW2_PROCESS_FAILED_KIND* kind) -> HRESULT {
    return *kind = self<FailureArgs>(a)->failure, S_OK;
  };
  return table;
}();

const ICoreWebView2PermissionRequestedEventArgsVtbl permission_args_table = [] {
  auto table = stubbed<ICoreWebView2PermissionRequestedEventArgsVtbl>();
  // Every permission request claims to come from the app's index.html.
  table.get_Uri = [](auto*, LPWSTR* uri) -> HRESULT {
    return *uri = co_string(std::wstring(kAppOrigin) + L"/index.html"), S_OK;
  };
  table.get_PermissionKind = [](auto* a, COREWEBVIEW2_PERMISSION_KIND* kind) -> HRESULT {
    return *kind = self<PermissionArgs>(a)->permission, S_OK;
  };
  table.get_IsUserInitiated = [](auto*, BOOL* value) -> HRESULT { return *value = TRUE, S_OK; };
  table.get_State = [](auto* a, COREWEBVIEW2_PERMISSION_STATE* state) -> HRESULT {
    return *state = self<PermissionArgs>(a)->state, S_OK;
  };
  table.put_State = [](auto* a, COREWEBVIEW2_PERMISSION_STATE state) -> HRESULT {
    return self<PermissionArgs>(a)->state = state, S_OK;
  };
  return table;
}();

const ICoreWebView2DownloadStartingEventArgsVtbl download_args_table = [] {
  auto table = stubbed<ICoreWebView2DownloadStartingEventArgsVtbl>();
  // The cancel and handled flags start FALSE and hold whatever the host last set. The download
  // step logs both.
  table.get_Cancel = [](auto* a, BOOL* value) -> HRESULT { return *value = self<DownloadArgs>(a)->cancel, S_OK; };
  table.put_Cancel = [](auto* a, BOOL value) -> HRESULT { return self<DownloadArgs>(a)->cancel = value, S_OK; };
  table.get_Handled = [](auto* a, BOOL* value) -> HRESULT { return *value = self<DownloadArgs>(a)->handled, S_OK; };
  table.put_Handled = [](auto* a, BOOL value) -> HRESULT { return self<DownloadArgs>(a)->handled = value, S_OK; };
  return table;
}();

// ---- the page's load, as the runtime plays it

// The response's facts: status, content type, its body's size, and the value of its policy header
// ("none" without one).
void report_response(const std::wstring& uri, Response* response) {
  // A request the host left without a response is logged under its full address, not just its
  // path.
  if (response == nullptr) {
    log("response %s none", utf8(uri).c_str());
    return;
  }
  std::string headers = utf8(response->headers);
  std::string type = "none";
  // The content type is found by a case-sensitive match and runs to the next CRLF. 14 is the
  // length of "Content-Type: ", so "Content-Type: text/css\r\n" gives "text/css". If no CRLF
  // follows, substr takes the rest of the text.
  std::size_t at = headers.find("Content-Type: ");
  if (at != std::string::npos) type = headers.substr(at + 14, headers.find("\r\n", at) - at - 14);
  std::string policy = "none";
  if (std::size_t named = headers.find("Content-Security-Policy: "); named != std::string::npos) {
    std::size_t value = named + std::strlen("Content-Security-Policy: ");
    policy = headers.substr(value, headers.find("\r\n", value) - value);
  }
  std::size_t bytes = 0;
  // The stream is read from its start to the end, counting bytes in blocks of 4096. The loop stops
  // on a read of zero bytes or on an error, and the result of the Seek is not checked.
  if (response->content != nullptr) {
    LARGE_INTEGER start{};
    response->content->lpVtbl->Seek(response->content, start, STREAM_SEEK_SET, nullptr);
    char buffer[4096];
    ULONG read = 0;
    while (SUCCEEDED(response->content->lpVtbl->Read(response->content, buffer, sizeof buffer, &read)) && read > 0) {
      bytes += read;
    }
  }
  // Only the path after the app's origin is logged, for example "/main.js".
  log("response %s %d type=%s bytes=%zu policy=%s", utf8(uri.substr(std::wcslen(kAppOrigin))).c_str(),
      response->status, type.c_str(), bytes, policy.c_str());
}

bool intercepted(WebView* view, const std::wstring& uri) {
  for (const std::wstring& filter : view->filters) {
    if (filter.size() >= 1 && filter.back() == L'*' && uri.compare(0, filter.size() - 1, filter, 0, filter.size() - 1) == 0) {
      return true;
    }
  }
  return false;
}

// Asks the host for one resource and goes on with `next` once it has answered.
void request_resource(WebView* view, const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                      std::function<void()> next) {
  // Without a matching filter the host is never asked. The load moves on to its next resource on a
  // later turn.
  if (!intercepted(view, uri)) {
    log("not intercepted %s", utf8(uri).c_str());
    return later(std::move(next));
  }
  // Each request gets a fresh args object with its own request and deferral, so objects from
  // earlier requests are never reused.
  auto* args = make<ResourceArgs>(&resource_args_table, "WebResourceRequestedEventArgs",
                                  {&IID_ICoreWebView2WebResourceRequestedEventArgs});
  args->context = context;
  args->request = make<Request>(&request_table, "WebResourceRequest", {&IID_ICoreWebView2WebResourceRequest});
  args->request->uri = uri;
  args->deferral = make<Deferral>(&deferral_table, "Deferral", {&IID_ICoreWebView2Deferral});
  HWND window = view->controller->parent;
  auto finish = [args, uri, window, next]() {
    if (!on_window_thread(window)) log("response %s given off the window's thread", utf8(uri).c_str());
    report_response(uri, args->response);
    if (args->response != nullptr) release(args->response);
    args->response = nullptr;
    release(args);
    later(next);
  };
  args->deferral->on_complete = finish;
  add_ref(args);
  view->resource_requested.invoke(reinterpret_cast<ICoreWebView2*>(view),
                                  reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
  // The host answered during the event, so the request finishes here. The deferral's work is
  // cleared first so it cannot run a second time.
  if (!args->deferred) {
    args->deferral->on_complete = nullptr;
    finish();
  }
}

void navigation_completed(WebView* view, BOOL success) {
  auto* args = make<CompletedArgs>(&completed_args_table, "NavigationCompletedEventArgs",
                                   {&IID_ICoreWebView2NavigationCompletedEventArgs});
  args->success = success;
  add_ref(args);
  view->navigation_completed.invoke(reinterpret_cast<ICoreWebView2*>(view),
                                    reinterpret_cast<ICoreWebView2NavigationCompletedEventArgs*>(args));
  release(args);
}

// The first load in the whole session starts the plan. Later loads only check the current step,
// which is how steps waiting for a reload or a recovery come to an end.
void page_loaded(WebView* view) {
  navigation_completed(view, TRUE);
  ++view->loads;
  ++page_loads;
  log("page loaded; focus moves so far %d", focus_moves);
  if (page_loads == 1) {
    later(play_next_step);
  } else {
    check_step();
  }
}

void fire_process_failed(WebView* view, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  auto* args = make<FailureArgs>(&failure_args_table, "ProcessFailedEventArgs", {&IID_ICoreWebView2ProcessFailedEventArgs});
  args->failure = kind;
  add_ref(args);
  view->process_failed.invoke(reinterpret_cast<ICoreWebView2*>(view),
                              reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
  release(args);
}

void close_view(WebView* view);

void fail_process(WebView* view, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  // Only a browser-process exit closes the view. After a renderer exit the same view and its
  // handlers remain, ready for a reload.
  fire_process_failed(view, kind);
  // With its browser process the web view is gone: it raises no more events.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) close_view(view);
}

// Returns whether the host let the navigation go ahead.
bool navigation_starting(WebView* view, const std::wstring& uri) {
  // Cancel is read after every handler has run. put_Cancel overwrites it, so the last handler to
  // set it decides.
  auto* args = make<NavigationArgs>(&navigation_args_table, "NavigationStartingEventArgs",
                                    {&IID_ICoreWebView2NavigationStartingEventArgs});
  args->uri = uri;
  add_ref(args);
  view->navigation_starting.invoke(reinterpret_cast<ICoreWebView2*>(view),
                                   reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
  bool cancelled = args->cancel != FALSE;
  release(args);
  return !cancelled;
}

// A page load; `started` when its navigation-starting event has been raised already.
void load_page(WebView* view, std::wstring uri, bool started = false) {
  // The snapshot is taken when Navigate or Reload is called, before the load runs, so it shows the
  // settings the host had made by then.
  Settings* s = view->settings;
  // Logged as R, G, B, A in hex, so opaque white shows as "#ffffffff".
  const COREWEBVIEW2_COLOR& background = view->controller->background;
  log("navigate %s; web view %d; bridge scripts before it: %zu; settings: dev-tools=%s context-menus=%s "
      "host-objects=%s status-bar=%s browser-keys=%s external-drop=%s script-dialogs=%s autofill=%s "
      "password-saving=%s swipe=%s zoom=%s pinch-zoom=%s error-page=%s reputation-checking=%s "
      "background=#%02x%02x%02x%02x; page area %ldx%ld",
      utf8(uri).c_str(), view->number, view->scripts.size(), yes(s->dev_tools), yes(s->context_menus),
      yes(s->host_objects), yes(s->status_bar), yes(s->accelerator_keys), yes(view->controller->external_drop),
      yes(s->script_dialogs), yes(s->general_autofill), yes(s->password_autosave), yes(s->swipe_navigation),
      yes(s->zoom_control), yes(s->pinch_zoom), yes(s->error_page), yes(s->reputation_checking),
      background.R, background.G, background.B, background.A,
      view->controller->bounds.right - view->controller->bounds.left,
      view->controller->bounds.bottom - view->controller->bounds.top);
  // The load itself happens on a later turn, after the host's call has returned.
  later([view, uri, started]() {
    if (view->closed) return;
    // When the caller has already raised navigation-starting, it is not raised a second time.
    if (!started && !navigation_starting(view, uri)) {
      log("navigation to %s cancelled", utf8(uri).c_str());
      return;
    }
    // The source changes only once the navigation has gone ahead, so a cancelled navigation leaves
    // the old address for Reload.
    view->source = uri;
    // Applies only when fail-before-load is the plan's first word and nothing has loaded yet. The
    // renderer fails and the load ends there. Since page_loads stays 0, the plan does not start
    // until the host brings a page through a full load.
    if (!plan.empty() && plan.front() == "fail-before-load" && page_loads == 0) {
      log("renderer process failing before the page has loaded");
      return fire_process_failed(view, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    }
    // The failure is consumed here so only this one load fails. The next load, if the host makes
    // one, goes through normally.
    if (failing_again) {
      COREWEBVIEW2_PROCESS_FAILED_KIND kind = *failing_again;
      failing_again.reset();
      if (std::exchange(navigation_failing_first, false)) {
        log("navigation completed unsuccessfully");
        navigation_completed(view, FALSE);
      }
      log("%s process failing again before the page has loaded",
          kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ? "browser" : "renderer");
      fail_process(view, kind);
      // A "-twice" step waits for failing_again to be empty, so it ends here.
      return check_step();
    }
    // The entry document, then each page file it names, one after another.
    auto files = std::make_shared<std::size_t>(0);
    // The continuation holds a pointer to itself, so each resource's completion can start the next
    // one.
    auto next = std::make_shared<std::function<void()>>();
    *next = [view, files, next]() {
      if (view->closed) return;
      // Once all six files have been answered, the page counts as loaded.
      if (*files == std::size(kPageFiles)) return page_loaded(view);
      // The first call asks for the origin followed by "/styles.css" as a stylesheet. The next
      // asks for "/main.js" as a script, and so on.
      std::wstring file = std::wstring(kAppOrigin) + kPageFiles[(*files)++];
      request_resource(view, file,
                       file.ends_with(L".css") ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET
                                               : COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT,
                       *next);
    };
    // The entry document is requested first with the document context. The page files follow only
    // after it has been answered.
    request_resource(view, uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, *next);
  });
}

// ---- web view, controller, environment

template <class Handler>
HRESULT remove_handler(Handlers<Handler>& handlers, EventRegistrationToken token) {
  return handlers.remove(token);
}

// Closing twice does nothing. Closing gives back every registered handler, so no further events
// reach the host. The view, controller and settings objects themselves stay in place.
void close_view(WebView* view) {
  if (view->closed) return;
  view->closed = true;
  view->navigation_starting.clear();
  view->navigation_completed.clear();
  view->web_message.clear();
  view->resource_requested.clear();
  view->new_window.clear();
  view->process_failed.clear();
  view->permission_requested.clear();
  view->download_starting.clear();
}

const ICoreWebView2_4Vtbl web_view_table = [] {
  auto table = stubbed<ICoreWebView2_4Vtbl>();
  // Each call hands out one more reference to the same settings object.
  table.get_Settings = [](auto* v, ICoreWebView2Settings** settings) -> HRESULT {
    return *settings = hand_out<ICoreWebView2Settings>(self<WebView>(v)->settings), S_OK;
  };
  table.get_Source = [](auto* v, LPWSTR* uri) -> HRESULT { return *uri = co_string(self<WebView>(v)->source), S_OK; };
  // A failing Navigate returns E_FAIL and queues no load. Otherwise the load runs on a later turn.
  table.Navigate = [](auto* v, LPCWSTR uri) -> HRESULT {
    if (fails("navigate")) return E_FAIL;
    load_page(self<WebView>(v), uri);
    return S_OK;
  };
  // Reloads the last source that went ahead. The counter rises only when the reload is not the one
  // made to fail.
  table.Reload = [](auto* v) -> HRESULT {
    auto* view = self<WebView>(v);
    if (fails("reload")) return E_FAIL;
    ++reloads;
    log("reload");
    load_page(view, view->source);
    return S_OK;
  };
  table.add_NavigationStarting = [](auto* v, auto* handler, EventRegistrationToken* token) -> HRESULT {
    return self<WebView>(v)->navigation_starting.add(handler, token);
  };
  table.remove_NavigationStarting = [](auto* v, EventRegistrationToken token) -> HRESULT {
    return self<WebView>(v)->navigation_starting.remove(token);
  };
  table.add_NavigationCompleted = [](auto* v, auto* handler, EventRegistrationToken* token) -> HRESULT {
    return self<WebView>(v)->navigation_completed.add(handler, token);
  };
  table.remove_NavigationCompleted = [](auto* v, EventRegistrationToken token) -> HRESULT {
    return self<WebView>(v)->navigation_completed.remove(token);
  };
  table.add_WebMessageReceived = [](auto* v, auto* handler, EventRegistrationToken* token) -> HRESULT {
    return self<WebView>(v)->web_message.add(handler, token);
  };
  table.remove_WebMessageReceived = [](auto* v, EventRegistrationToken token) -> HRESULT {
    return self<WebView>(v)->web_message.remove(token);
  };
  table.add_WebResourceRequested = [](auto* v, auto* handler, EventRegistrationToken* token) -> HRESULT {
    return self<WebView>(v)->resource_requested.add(handler, token);
  };
  table.remove_WebResourceRequested = [](auto* v, EventRegistrationToken token) -> HRESULT {
    return self<WebView>(v)->resource_requested.remove(token);
  };
  table.add_NewWindowRequested = [](auto* v, auto* handler, EventRegistrationToken* token) -> HRESULT {
    return self<WebView>(v)->new_window.add(handler, token);
  };
  table.remove_NewWindowRequested = [](auto* v, EventRegistrationToken token) -> HRESULT {
    return self<WebView>(v)->new_window.remove(token);
  };
  table.add_PermissionRequested = [](auto* v, auto* handler, EventRegistrationToken* token) -> HRESULT {
    return self<WebView>(v)->permission_requested.add(handler, token);
  };
  table.remove_PermissionRequested = [](auto* v, EventRegistrationToken token) -> HRESULT {
    return self<WebView>(v)->permission_requested.remove(token);
  };
  table.add_DownloadStarting = [](auto* v, auto* handler, EventRegistrationToken* token) -> HRESULT {
    return self<WebView>(v)->download_starting.add(handler, token);
  };
  table.remove_DownloadStarting = [](auto* v, EventRegistrationToken token) -> HRESULT {
    return self<WebView>(v)->download_starting.remove(token);
  };
  table.add_ProcessFailed = [](auto* v, auto* handler, EventRegistrationToken* token) -> HRESULT {
    return self<WebView>(v)->process_failed.add(handler, token);
  };
  table.remove_ProcessFailed = [](auto* v, EventRegistrationToken token) -> HRESULT {
    return self<WebView>(v)->process_failed.remove(token);
  };
  // Every filter is recorded and logged along with its context, and the first filter added is
  // checked first when matching.
  table.AddWebResourceRequestedFilter = [](auto* v, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
    log("resource filter %s context %d", utf8(uri).c_str(), static_cast<int>(context));
    self<WebView>(v)->filters.emplace_back(uri);
    return S_OK;
  };
  // A failure that comes at once returns E_FAIL without storing the script. A late failure stores
  // and logs the script, and its completion then reports E_FAIL.
  table.AddScriptToExecuteOnDocumentCreated = [](auto* v, LPCWSTR script, auto* handler) -> HRESULT {
    auto* view = self<WebView>(v);
    bool failing = fails("script");
    if (failing && !failing_late) return E_FAIL;
    view->scripts.emplace_back(script);
    log("document script added (%s chrome.webview)",
        std::wstring(script).find(L"chrome.webview") != std::wstring::npos ? "uses" : "does not use");
    if (handler != nullptr) {
      handler->lpVtbl->AddRef(handler);
      // The id passed to the handler is the script's 1-based position, as text, at the moment it
      // was added.
      auto complete = [handler, failing, id = std::to_wstring(view->scripts.size())]() {
        handler->lpVtbl->Invoke(handler, failing ? E_FAIL : S_OK, id.c_str());
        let_go(handler, "script-added handler");
        if (failing) failure_met_now();
      };
      // The two tasks are queued in this order, so the browser-process failure reaches the host
      // before the script's completion, which reports E_ABORT.
      if (browser_failing_during_script) {
        // The web view's browser process dies first; the script's completion, a failure, comes after.
        browser_failing_during_script = false;
        later([view]() {
          log("browser process failing while the bridge script is added");
          fail_process(view, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
        });
        later([handler, id = std::to_wstring(view->scripts.size())]() {
          log("bridge script's completion given late, failed");
          handler->lpVtbl->Invoke(handler, E_ABORT, id.c_str());
          let_go(handler, "script-added handler");
          failure_met_now();
        });
      } else {
        later(complete);
      }
    }
    return S_OK;
  };
  // The call id is read after the last "\"id\":" in the text. For example, {"id":7,"ok":true}
  // gives 7. A post with no id records 0. strtoull stops at the first character that is not a
  // digit.
  table.PostWebMessageAsJson = [](auto* v, LPCWSTR json) -> HRESULT {
    auto* view = self<WebView>(v);
    std::string text = utf8(json);
    std::size_t at = text.rfind("\"id\":");
    std::uint64_t id = at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + 5, nullptr, 10);
    log("message to the page on the window's thread: %s: %s", yes(on_window_thread(view->controller->parent)),
        text.c_str());
    // Every post is recorded as an answer before the step is checked, so a step waiting on this id
    // ends during the host's call.
    answered_ids.push_back(id);
    check_step();
    return S_OK;
  };
  return table;
}();

const ICoreWebView2Controller4Vtbl controller_table = [] {
  auto table = stubbed<ICoreWebView2Controller4Vtbl>();
  table.get_IsVisible = [](auto* c, BOOL* visible) -> HRESULT { return *visible = self<Controller>(c)->visible, S_OK; };
  // Only a real change is logged, so setting the same visibility again writes nothing.
  table.put_IsVisible = [](auto* c, BOOL visible) -> HRESULT {
    auto* controller = self<Controller>(c);
    if (controller->visible != visible) log("web view %s", visible ? "shown" : "hidden");
    controller->visible = visible;
    return S_OK;
  };
  table.get_Bounds = [](auto* c, RECT* bounds) -> HRESULT { return *bounds = self<Controller>(c)->bounds, S_OK; };
  table.put_Bounds = [](auto* c, RECT bounds) -> HRESULT { return self<Controller>(c)->bounds = bounds, S_OK; };
  // Focus moves for any other reason are accepted but not counted.
  table.MoveFocus = [](auto*, COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
    if (reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC) ++focus_moves;
    return S_OK;
  };
  table.NotifyParentWindowPositionChanged = [](auto*) -> HRESULT { return ++position_notes, S_OK; };
  // Closing the controller closes its web view and gives back its handlers. The controller object
  // remains, and later calls on it still answer.
  table.Close = [](auto* c) -> HRESULT {
    auto* controller = self<Controller>(c);
    log("controller#%d closed", controller->number);
    close_view(controller->view);
    return S_OK;
  };
  // Each call hands out another reference to the web view this controller was made with.
  table.get_CoreWebView2 = [](auto* c, ICoreWebView2** view) -> HRESULT {
    return *view = hand_out<ICoreWebView2>(self<Controller>(c)->view), S_OK;
  };
  table.get_AllowExternalDrop = [](auto* c, BOOL* value) -> HRESULT {
    return *value = self<Controller>(c)->external_drop, S_OK;
  };
  table.put_AllowExternalDrop = [](auto* c, BOOL value) -> HRESULT {
    return self<Controller>(c)->external_drop = value, S_OK;
  };
  table.get_DefaultBackgroundColor = [](auto* c, COREWEBVIEW2_COLOR* color) -> HRESULT {
    return *color = self<Controller>(c)->background, S_OK;
  };
  table.put_DefaultBackgroundColor = [](auto* c, COREWEBVIEW2_COLOR color) -> HRESULT {
    return self<Controller>(c)->background = color, S_OK;
  };
  return table;
}();

// Logs the window's outer rectangle beside the work area of its nearest monitor, so a check can
// confirm the window was placed inside that area.
void log_placement(HWND window) {
  RECT outer{};
  GetWindowRect(window, &outer);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& work = monitor.rcWork;
  log("placement: window %ld %ld %ld %ld, work area %ld %ld %ld %ld", outer.left, outer.top, outer.right, outer.bottom,
      work.left, work.top, work.right, work.bottom);
}

const ICoreWebView2EnvironmentVtbl environment_table = [] {
  auto table = stubbed<ICoreWebView2EnvironmentVtbl>();
  // A null handler gives E_POINTER before anything else, so it does not use up a planned failure.
  table.CreateCoreWebView2Controller = [](auto* e, HWND parent, auto* handler) -> HRESULT {
    if (handler == nullptr) return E_POINTER;
    if (fails("controller")) {
      // A failure that comes at once leaves the handler untouched. A late one holds the handler
      // and later invokes it with E_FAIL and no controller.
      if (!failing_late) return E_FAIL;
      handler->lpVtbl->AddRef(handler);
      later([handler]() {
        handler->lpVtbl->Invoke(handler, E_FAIL, nullptr);
        let_go(handler, "controller-created handler");
        failure_met_now();
      });
      return S_OK;
    }
    // Records the thread and apartment the host asked from, for the window checks in the test
    // suite.
    log("controller asked for on the window's thread: %s, in a single-threaded apartment: %s, on the "
        "environment's thread: %s",
        yes(on_window_thread(parent)), yes(in_single_threaded_apartment()),
        yes(GetCurrentThreadId() == environment_thread));
    log_placement(parent);
    // Every call makes a new controller, web view and settings. A host recovering from a failure
    // therefore gets fresh objects with no handlers.
    auto* controller = make<Controller>(&controller_table, "Controller",
                                        {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
                                         &IID_ICoreWebView2Controller3, &IID_ICoreWebView2Controller4});
    controller->parent = parent;
    auto* view = make<WebView>(&web_view_table, "WebView",
                               {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4});
    view->controller = controller;
    view->environment = self<Environment>(e);
    view->settings = make<Settings>(&settings_table, "Settings",
                                    {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                                     &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6,
                                     &IID_ICoreWebView2Settings7, &IID_ICoreWebView2Settings8});
    controller->view = view;
    // Later steps act on the new view. The old one stays as it was, and is closed if its browser
    // process failed.
    current_view = view;
    if (++web_views_made > 1) log("web view made again");
    handler->lpVtbl->AddRef(handler);
    // The reference handed out is for the duration of the Invoke and is released after it. The
    // host must take its own reference, or the controller is logged as freed right here.
    later([handler, controller]() {
      auto* given = hand_out<ICoreWebView2Controller>(controller);
      handler->lpVtbl->Invoke(handler, S_OK, given);
      release(controller);
      let_go(handler, "controller-created handler");
    });
    return S_OK;
  };
  // The reason phrase is ignored. Null headers become empty text. The stream gets a reference of
  // its own, which on_freed gives back when the last reference to the response goes.
  table.CreateWebResourceResponse = [](auto*, IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                       ICoreWebView2WebResourceResponse** out) -> HRESULT {
    auto* response = make<Response>(&response_table, "WebResourceResponse", {&IID_ICoreWebView2WebResourceResponse});
    response->status = status;
    response->headers = headers != nullptr ? headers : L"";
    response->content = content;
    if (content != nullptr) content->lpVtbl->AddRef(content);
    response->on_freed = [response]() {
      if (response->content != nullptr) let_go(response->content, "response stream");
      response->content = nullptr;
    };
    *out = hand_out<ICoreWebView2WebResourceResponse>(response);
    return S_OK;
  };
  table.get_BrowserVersionString = [](auto*, LPWSTR* version) -> HRESULT {
    // The same fixed version string is returned every time.
    return *version = co_string(L"120.0.1.0"), S_OK;
  };
  return table;
}();

// ---- the plan's steps, played one after another once the page has loaded

// The page posts call `id`; nothing waits for its answer.
void post_call(std::uint64_t id, const std::wstring& source, const std::string& command) {
  // Each call makes a new args object. The page's message is raised synchronously, so the host may
  // answer before this function returns.
  auto* args = make<MessageArgs>(&message_args_table, "WebMessageReceivedEventArgs",
                                 {&IID_ICoreWebView2WebMessageReceivedEventArgs});
  args->source = source;
  // For id 3 and command "get_notification_logs", this builds
  // {"id":3,"cmd":"get_notification_logs","args":"{\"record\":false}"}, where args is JSON carried
  // inside a string.
  args->text = wide("{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + command + "\",\"args\":\"{\\\"record\\\":false}\"}");
  log("message %llu from %s: %s", static_cast<unsigned long long>(id), utf8(source).c_str(), command.c_str());
  add_ref(args);
  current_view->web_message.invoke(reinterpret_cast<ICoreWebView2*>(current_view),
                                   reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
  release(args);
}

// Whether an answer for `id` reached the page, among the answers from the `from`th on.
bool answered(std::uint64_t id, std::size_t from = 0) {
  // Passing from skips answers recorded earlier. With from set to the answer count taken before a
  // call, only answers given after that call count.
  for (std::size_t i = from; i < answered_ids.size(); ++i) {
    if (answered_ids[i] == id) return true;
  }
  return false;
}

// The page posts a call and the step waits for its answer.
void send_message(const std::wstring& source, const std::string& command) {
  // step_finished is set before the message is raised, so an answer given during the event counts.
  // The check afterwards ends the step at once if it did.
  std::uint64_t id = next_call_id++;
  step_finished = [id]() { return answered(id); };
  post_call(id, source, command);
  check_step();
}

void report_unresponsive(WebView* view) {
  // An unresponsive renderer is reported through the same process-failed event as an exit, only
  // with a different kind.
  log("renderer unresponsive report");
  fire_process_failed(view, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
}

// The call id a page keeps waiting across its own reload; the new document asks with it again.
constexpr std::uint64_t kReusedCallId = 900;

// A step either arranges its own end, through step_finished or its own later call, and returns, or
// it falls through to the end of the function, which queues the next step at once.
void play_step(const std::string& step) {
  WebView* view = current_view;
  HWND window = view->controller->parent;
  log("step %s", step.c_str());
  // The step waits until an answer with its id reaches the page. If none ever comes, the plan goes
  // no further.
  if (step == "message-app") {
    return send_message(std::wstring(kAppOrigin) + L"/index.html", "get_notification_logs");
  }
  // The same call as message-app, but claiming another origin. The step still waits for an answer
  // with that id.
  if (step == "message-elsewhere") {
    return send_message(kElsewhere, "get_notification_logs");
  }
  if (step == "navigate-elsewhere") {
    // Only navigation-starting events are raised, one per address, with no page load. The host's
    // decision for each address is logged.
    for (const wchar_t* away : kAwayFromThePage) {
      log("navigation to %s %s", utf8(away).c_str(), navigation_starting(view, away) ? "went ahead" : "cancelled");
    }
  } else if (step == "new-window") {
    // The request claims kElsewhere as its address. The log shows whether the host marked it
    // handled and whether it supplied a window.
    auto* args = make<NewWindowArgs>(&new_window_args_table, "NewWindowRequestedEventArgs",
                                     {&IID_ICoreWebView2NewWindowRequestedEventArgs});
    args->uri = kElsewhere;
    add_ref(args);
    view->new_window.invoke(reinterpret_cast<ICoreWebView2*>(view),
                            reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
    log("new window for %s: handled %s, window given %s", utf8(kElsewhere).c_str(), yes(args->handled),
        yes(args->window_given));
    release(args);
  } else if (step == "activate") {
    // SendMessage runs the host's window procedure before returning, so any focus move it makes is
    // already counted when the log is written.
    int before = focus_moves;
    SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
    log("focus moved to the page on activation: %s", yes(focus_moves > before));
  } else if (step == "move") {
    // The window is moved 20 pixels right and 10 down without resizing. Only the host passing the
    // move on to the controller raises the count.
    int before = position_notes;
    RECT outer{};
    GetWindowRect(window, &outer);
    SetWindowPos(window, nullptr, outer.left + 20, outer.top + 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    log("window move passed on: %s", yes(position_notes > before));
  } else if (step == "minimise") {
    // Visibility is read straight after the call, so the host must hide or show the web view while
    // handling the resulting messages.
    ShowWindow(window, SW_MINIMIZE);
    log("after minimising the web view is visible: %s", yes(view->controller->visible));
  } else if (step == "restore") {
    ShowWindow(window, SW_RESTORE);
    log("after restoring the web view is visible: %s", yes(view->controller->visible));
  } else if (step == "shrink") {
    // Resizes the whole window to 100 by 100. The logged page area is whatever bounds the host
    // then gave the controller.
    SetWindowPos(window, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const RECT& bounds = view->controller->bounds;
    log("page area after shrinking to 100x100: %ldx%ld", bounds.right - bounds.left, bounds.bottom - bounds.top);
  } else if (step == "renderer-exit" || step == "browser-exit" || step == "renderer-exit-twice" ||
             step == "browser-exit-twice" || step == "renderer-exit-twice-failed-load") {
    // A "browser-" prefix means the browser process exits. Every other name in this branch means
    // the renderer exits.
    bool browser = step.starts_with("browser-");
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = browser ? COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                                                    : COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    if (step.find("-twice") != std::string::npos) {
      // The page the host brings back fails the same way before it has loaded (with "-failed-load",
      // once its navigation has completed unsuccessfully); the step is over once that second
      // failure has been raised.
      failing_again = kind;
      // With "-failed-load", that load's navigation is first completed unsuccessfully, and only
      // then does the process fail.
      navigation_failing_first = step.ends_with("-failed-load");
      step_finished = []() { return !failing_again; };
    } else {
      int loads = page_loads;
      step_finished = [loads]() { return page_loads > loads; };
    }
    // For a browser exit the view is closed right after the event, so recovery has to go through a
    // new controller.
    fail_process(view, kind);
    return;
  } else if (step == "permission-request") {
    // Each kind gets its own event with fresh args, in the order of kPermissionKinds. The state
    // the host left is logged, and the default state is logged as left to the user.
    for (auto [kind, name] : kPermissionKinds) {
      auto* args = make<PermissionArgs>(&permission_args_table, "PermissionRequestedEventArgs",
                                        {&IID_ICoreWebView2PermissionRequestedEventArgs});
      args->permission = kind;
      add_ref(args);
      view->permission_requested.invoke(reinterpret_cast<ICoreWebView2*>(view),
                                        reinterpret_cast<ICoreWebView2PermissionRequestedEventArgs*>(args));
      log("permission request for %s: %s", name,
          args->state == COREWEBVIEW2_PERMISSION_STATE_DENY    ? "denied"
          : args->state == COREWEBVIEW2_PERMISSION_STATE_ALLOW ? "allowed"
                                                               : "left to the user");
      release(args);
    }
  } else if (step == "download") {
    // A single download event. Both flags are logged as the host left them.
    auto* args = make<DownloadArgs>(&download_args_table, "DownloadStartingEventArgs",
                                    {&IID_ICoreWebView2DownloadStartingEventArgs});
    add_ref(args);
    view->download_starting.invoke(reinterpret_cast<ICoreWebView2*>(view),
                                   reinterpret_cast<ICoreWebView2DownloadStartingEventArgs*>(args));
    log("download: cancelled %s, download bar hidden %s", yes(args->cancel), yes(args->handled));
    release(args);
  } else if (step == "dpi-change") {
    // Windows suggests where the window goes at the new DPI; it must go there.
    RECT suggested{60, 40, 60 + 1300, 40 + 1000};
    // The high and low halves of wparam both carry the new DPI, 144, and lparam points at the
    // suggested rectangle (60,40)-(1360,1040). The window's rectangle afterwards is compared with
    // it.
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT now{};
    GetWindowRect(window, &now);
    log("after a DPI change the window is at the suggested rectangle: %s (%ld %ld %ld %ld)",
        yes(EqualRect(&now, &suggested) != FALSE), now.left, now.top, now.right, now.bottom);
  } else if (step == "reload-with-call-open") {
    // The page reloads itself (as location.reload() does) while a call of its still waits: the
    // navigation starts before any answer can come, since answers come on this thread.
    post_call(kReusedCallId, std::wstring(kAppOrigin) + L"/index.html", "get_notification_logs");
    // The old call is left unanswered on purpose. The id is set aside in kReusedCallId so the next
    // step can reuse it.
    log("page reloads itself with call %llu open", static_cast<unsigned long long>(kReusedCallId));
    int loads = page_loads;
    step_finished = [loads]() { return page_loads > loads; };
    // Navigation-starting is raised here and not again inside load_page. If the host cancels the
    // navigation, no load follows and the step never ends.
    if (navigation_starting(view, view->source)) load_page(view, view->source, true);
    return;
  } else if (step == "message-reused-id") {
    // The new document's own call with the same id: only its answer, a refusal, may come.
    std::size_t from = answered_ids.size();
    // Only answers recorded from now on count, so an answer with the same id given to the old
    // document does not end this step.
    step_finished = [from]() { return answered(kReusedCallId, from); };
    post_call(kReusedCallId, std::wstring(kAppOrigin) + L"/index.html", "no_such_command");
    check_step();
    return;
  } else if (step == "hang-short") {
    // A renderer busy for a moment: reported unresponsive twice while a call of the page waits.
    std::uint64_t id = next_call_id++;
    int loads = page_loads;
    // The step ends on an answer to the waiting call or on a new page load, so both a host that
    // answers and one that reloads move on.
    step_finished = [id, loads]() { return answered(id) || page_loads > loads; };
    post_call(id, std::wstring(kAppOrigin) + L"/index.html", "get_notification_logs");
    report_unresponsive(view);
    report_unresponsive(view);
    check_step();
    return;
  } else if (step == "hang-brief") {
    // A renderer busy for a moment with no call of the page waiting: reported unresponsive twice.
    // Should the host reload the page, the step waits for it to load.
    int loads = page_loads;
    // Both reports are raised synchronously, so any reload the host makes in response has already
    // been counted by the check below.
    int reloads_before = reloads;
    report_unresponsive(view);
    report_unresponsive(view);
    // Without a reload the branch falls through and the next step is queued at once.
    if (reloads > reloads_before) {
      step_finished = [loads]() { return page_loads > loads; };
      return check_step();
    }
  } else if (step == "hang-lasting") {
    // A renderer that stays unresponsive: reported again and again until the host reloads the page.
    int loads = page_loads;
    // One report is raised per turn, at most twelve. Once the host has reloaded, reporting stops
    // and the step waits for the load through step_finished. If the host reloads after its third
    // report, the next turn logs "reloaded after 3 unresponsive reports".
    int reloads_before = reloads;
    auto reports = std::make_shared<int>(0);
    auto next = std::make_shared<std::function<void()>>();
    *next = [view, reloads_before, reports, next]() {
      if (reloads > reloads_before) return log("reloaded after %d unresponsive reports", *reports);
      if (*reports == 12) {
        // After twelve reports without a reload, the wait is dropped and the plan moves on.
        log("not reloaded after %d unresponsive reports", *reports);
        step_finished = nullptr;
        return later(play_next_step);
      }
      ++*reports;
      report_unresponsive(view);
      later(*next);
    };
    step_finished = [loads]() { return page_loads > loads; };
    later(*next);
    return;
  } else if (step == "browser-exit-script-late") {
    // The web view made after a browser failure loses its browser process too, while its bridge
    // script is being added; that script's failed completion comes afterwards.
    browser_failing_during_script = true;
    // The flag is cleared here, and the bridge script's failed completion sets it again.
    failure_met = false;
    step_finished = []() { return failure_met; };
    // The view's browser process fails first. The host's recovery then makes a new web view, and
    // its bridge script meets the second failure.
    fail_process(view, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    return;
  } else if (std::size_t colon = step.find(':'); colon != std::string::npos) {
    // A process failure whose recovery fails: "renderer-exit:reload-fails",
    // "browser-exit:controller-fails-late" and the like.
    std::string failure = step.substr(0, colon);
    // For "browser-exit:controller-fails-late", failing_late is true and failing_call becomes
    // "controller". A call text without "-fails" is used whole. Any failure name other than
    // "browser-exit" means a renderer exit.
    std::string call = step.substr(colon + 1);
    failing_late = call.ends_with("-fails-late");
    failing_call = call.substr(0, call.find("-fails"));
    failure_met = false;
    // The step ends only when the chosen call has actually failed. If the host never makes that
    // call, the plan stops here.
    step_finished = []() { return failure_met; };
    fail_process(view, failure == "browser-exit" ? COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                                                 : COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    return;
  } else if (step == "close") {
    // The close is posted, so it happens after this step returns. No next step is queued, so the
    // plan ends here without "plan done".
    PostMessageW(window, WM_CLOSE, 0, 0);
    return;
  } else if (step != "fail-before-load") {
    log("unknown step %s", step.c_str());
  }
  // Steps that finish synchronously move on through a later turn, not by recursion, so each step
  // runs from a fresh message.
  later(play_next_step);
}

// "plan done" is logged once every word has been played. Any later call logs it again.
void play_next_step() {
  if (next_step == plan.size()) {
    log("plan done");
    return;
  }
  play_step(plan[next_step++]);
}

// A real runtime loads more libraries by name as it runs; where the process's search finds one
// that lies only in the current folder or on PATH (the suite plants it there).
std::string library_by_name() {
  // Asks for the library by bare name, so the process's own search order decides where it is
  // found. The library is freed as soon as its path has been read.
  HMODULE library = LoadLibraryW(L"EBWebViewStandInByName.dll");
  if (library == nullptr) return "not found";
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(library, path, MAX_PATH);
  FreeLibrary(library);
  return utf8(path);
}

// Each call appends one line to each of the three files. The calls file holds the runtime kind,
// then a blank, then the folder, which is empty when none was given: kind 1 with folder C:\data
// gives "1 C:\data".
void record_call(int runtime_kind, LPCWSTR user_data_folder) {
  append_line(L"fake-runtime-calls.txt",
              std::to_string(runtime_kind) + " " + utf8(user_data_folder != nullptr ? user_data_folder : L""));
  append_line(L"fake-runtime-part.txt", utf8(fake_runtime_part_path()));
  append_line(L"fake-runtime-by-name.txt", library_by_name());
}

HRESULT configured_failure() {
  const char* text = std::getenv("QUILLMERE_FAKE_WEBVIEW2_HRESULT");
  // The text is read as hex, with or without a "0x" prefix, so "80070002" gives 0x80070002. Text
  // with no hex digits gives 0, which is S_OK.
  return text != nullptr ? static_cast<HRESULT>(std::strtoul(text, nullptr, 16)) : E_FAIL;
}

// Words are split on any whitespace. An empty plan means the first page load logs "plan done"
// straight away.
void read_plan(const char* text) {
  plan.clear();
  std::istringstream words(text);
  for (std::string word; words >> word;) plan.push_back(word);
}

}  // namespace

// The leading bool and the options object are not read. Every call, planned or not, is recorded
// first.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtime_kind, LPCWSTR user_data_folder, IUnknown*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  record_call(runtime_kind, user_data_folder);
  const char* plan_text = std::getenv("QUILLMERE_FAKE_WEBVIEW2_PLAN");
  if (plan_text == nullptr) {
    HRESULT failure = configured_failure();
    // Without the late flag, or without a handler, the failure is returned directly. Otherwise the
    // handler is invoked right here, before this call returns, since this mode has no pump window
    // to defer through.
    if (std::getenv("QUILLMERE_FAKE_WEBVIEW2_LATE") == nullptr || handler == nullptr) return failure;
    handler->lpVtbl->Invoke(handler, failure, nullptr);
    return S_OK;
  }
  // A planned session needs a handler to deliver the environment to.
  if (handler == nullptr) return E_POINTER;
  // The plan, the environment thread and the pump are set up only by the first planned call. Later
  // calls reuse them, which is why the log compares each caller with the first one's thread.
  if (pump == nullptr) {
    read_plan(plan_text);
    environment_thread = GetCurrentThreadId();
    WNDCLASSW pump_class{};
    pump_class.lpfnWndProc = pump_procedure;
    pump_class.hInstance = GetModuleHandleW(nullptr);
    pump_class.lpszClassName = L"QuillmereFakeRuntime";
    RegisterClassW(&pump_class);
    // A message-only window belongs to the thread that creates it. Queued work therefore runs only
    // when this thread pumps messages.
    pump = CreateWindowExW(0, pump_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           pump_class.hInstance, nullptr);
  }
  log("environment asked for in a single-threaded apartment: %s, on the first caller's thread: %s",
      yes(in_single_threaded_apartment()), yes(GetCurrentThreadId() == environment_thread));
  // A planned environment failure is handled like the controller's: at once with E_FAIL, or late
  // through the handler, and either way the waiting step ends.
  if (fails("environment")) {
    if (!failing_late) return E_FAIL;
    handler->lpVtbl->AddRef(handler);
    later([handler]() {
      handler->lpVtbl->Invoke(handler, E_FAIL, nullptr);
      let_go(handler, "environment-created handler");
      failure_met_now();
    });
    return S_OK;
  }
  // Each call gets a new environment.
  auto* environment = make<Environment>(&environment_table, "Environment", {&IID_ICoreWebView2Environment});
  handler->lpVtbl->AddRef(handler);
  // The handed-out reference covers the Invoke and is released after it. The host keeps the
  // environment only by taking its own reference.
  later([handler, environment]() {
    auto* given = hand_out<ICoreWebView2Environment>(environment);
    handler->lpVtbl->Invoke(handler, S_OK, given);
    release(environment);
    let_go(handler, "environment-created handler");
  });
  return S_OK;
}
