#pragma once
// What the host needs of COM around the WebView2 header: references and strings it owns, handler
// objects made from functions, registering for an event, and optional interfaces. Each handler's
// argument types and interface id follow from its interface, so a handler cannot be made with the
// id or arguments of another.
#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace quillmere::host::webview2 {

// UTF-8 from a string the runtime handed out, which may be null.
std::string narrow(const wchar_t* text);

// "HRESULT 0x80070005", as failure texts name a failed call's result.
std::string hresult_text(HRESULT result);

// A string the runtime allocated and the caller frees.
struct CoString {
  LPWSTR text = nullptr;
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { CoTaskMemFree(text); }
};

// A reference the host holds, released once.
template <class Interface>
struct Held {
  Interface* object = nullptr;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { reset(); }
  void reset() {
    if (object != nullptr) object->Release();
    object = nullptr;
  }
  Interface** put() {
    reset();
    return &object;
  }
  Interface* operator->() const { return object; }
  explicit operator bool() const { return object != nullptr; }
};

// The id of each interface the host implements or asks for. The header gives each id as a
// constant named after its interface, which a type alone cannot reach under mingw-w64.
template <class Interface>
const IID& iid_of();

#define QUILLMERE_INTERFACE_ID(Interface) \
  template <>                             \
  inline const IID& iid_of<Interface>() { \
    return IID_##Interface;               \
  }
QUILLMERE_INTERFACE_ID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
QUILLMERE_INTERFACE_ID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
QUILLMERE_INTERFACE_ID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)
QUILLMERE_INTERFACE_ID(ICoreWebView2WebMessageReceivedEventHandler)
QUILLMERE_INTERFACE_ID(ICoreWebView2NavigationStartingEventHandler)
QUILLMERE_INTERFACE_ID(ICoreWebView2NavigationCompletedEventHandler)
QUILLMERE_INTERFACE_ID(ICoreWebView2NewWindowRequestedEventHandler)
QUILLMERE_INTERFACE_ID(ICoreWebView2PermissionRequestedEventHandler)
QUILLMERE_INTERFACE_ID(ICoreWebView2ProcessFailedEventHandler)
QUILLMERE_INTERFACE_ID(ICoreWebView2WebResourceRequestedEventHandler)
QUILLMERE_INTERFACE_ID(ICoreWebView2DownloadStartingEventHandler)
QUILLMERE_INTERFACE_ID(ICoreWebView2_4)
QUILLMERE_INTERFACE_ID(ICoreWebView2Settings3)
QUILLMERE_INTERFACE_ID(ICoreWebView2Settings4)
QUILLMERE_INTERFACE_ID(ICoreWebView2Settings5)
QUILLMERE_INTERFACE_ID(ICoreWebView2Settings6)
QUILLMERE_INTERFACE_ID(ICoreWebView2Settings8)
QUILLMERE_INTERFACE_ID(ICoreWebView2Controller2)
QUILLMERE_INTERFACE_ID(ICoreWebView2Controller4)
#undef QUILLMERE_INTERFACE_ID

// One implementation of a handler interface (IUnknown and its one method, Invoke) for every
// handler: its Invoke runs the function it was made with, whose arguments are Invoke's.
template <class Handler, class Invoke = decltype(&Handler::Invoke)>
class Callback;

template <class Handler, class... Args>
class Callback<Handler, HRESULT (STDMETHODCALLTYPE Handler::*)(Args...)> final : public Handler {
 public:
  using Function = std::function<HRESULT(Args...)>;

  explicit Callback(Function invoke) : invoke_(std::move(invoke)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_of<Handler>())) {
      *object = static_cast<Handler*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return invoke_(args...); }

 private:
  Function invoke_;
  std::atomic<ULONG> references_{1};
};

// The function a handler of this interface runs: HRESULT(the arguments of its Invoke).
template <class Handler>
using HandlerFunction = typename Callback<Handler>::Function;

// Makes a handler that runs `invoke` and passes it to `give` (which takes its own reference when
// it keeps it); the maker's first reference is given up whatever `give` answers.
template <class Handler, class Give>
HRESULT pass_handler(HandlerFunction<Handler> invoke, Give give) {
  Handler* handler = new Callback<Handler>(std::move(invoke));
  HRESULT result = give(handler);
  handler->Release();
  return result;
}

// Registers `take` for one event of `source`, through its add_<Event> method. Registrations are
// never removed: a web view that is given up is closed, which ends them all.
template <class Source, class Handler>
HRESULT add_event_handler(Source* source, HRESULT (STDMETHODCALLTYPE Source::*add)(Handler*, EventRegistrationToken*),
                          HandlerFunction<Handler> take) {
  return pass_handler<Handler>(std::move(take), [source, add](Handler* handler) {
    EventRegistrationToken token{};
    return (source->*add)(handler, &token);
  });
}

// An optional interface of a runtime object, when the runtime is new enough to have it.
template <class Interface, class Object>
bool query(Object* object, Held<Interface>& out) {
  return SUCCEEDED(object->QueryInterface(iid_of<Interface>(), reinterpret_cast<void**>(out.put()))) && out;
}

}  // namespace quillmere::host::webview2
