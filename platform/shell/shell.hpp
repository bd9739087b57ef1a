// The desktop shell on Linux: one GTK 3 window with a WebKitGTK web view,
// the command bridge, custom URI schemes, dialogs, notifications and links.
// It knows nothing of the application's configuration: the application hands
// it the window, the first page and its own name in ShellOptions.
//
// Every public method may be called from any thread unless it says "main
// thread"; work that touches GTK is marshalled onto the main thread, in the
// order it was requested.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/ipc.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace morvink::shell {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
  std::string method;
  std::string url;  // SCHEME://localhost/path?query
  Headers headers;
  std::vector<uint8_t> body;
  const std::string* header(std::string_view name) const;  // case-insensitive
};

struct SchemeResponse {
  int status = 200;
  std::string reason;  // empty: the standard phrase
  Headers headers;
  std::vector<uint8_t> body;
};

// Answers one scheme request; callable once, from any thread.
using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

// One call of the page through the bridge.
struct BridgeCall {
  std::string command;
  json::Value args;        // the argument object (null for a raw payload)
  bool raw_bytes = false;  // the page sent a raw byte payload
  std::string page_url;    // address of the calling page
  // The call came from the top frame of the current document: it carried
  // the key that the shell handed to that document's bridge script. Calls
  // from any other frame (which can reach the message handler but never
  // see the key) have it false.
  bool top_frame = false;
  std::string window_label = "main";
  // Answers the call once, from any thread: ok with a value, or an error
  // value (a JSON string for every error of this application).
  std::function<void(bool ok, json::Value value)> resolve;
};

// The window as it first opens.
struct WindowOptions {
  std::string title;
  int width = 800, height = 600;      // default size
  int min_width = 0, min_height = 0;  // smallest size
  std::optional<int> x, y;            // position, used when both are set
  bool center = false;                // centred on the screen
  bool decorations = true;            // the system's frame and title bar
  bool resizable = true, closable = true;
  bool always_on_top = false, skip_taskbar = false;
  bool maximized = false, visible = true;
  bool focus = true;  // the page takes the keyboard focus
  bool javascript = true;
  uint8_t background[4] = {255, 255, 255, 255};  // RGBA behind the page
};

struct ShellOptions {
  std::string app_name;  // the application's name to the notification service
  WindowOptions window;
  std::string start_url;                   // first page
  std::vector<std::string> extra_scripts;  // added at document start after the bridge
  // Whether a document at `url` may load in a sub-frame. Documents the page
  // makes itself (about:, data:, blob:) always may; they have origins of
  // their own, so their calls are refused like any other frame's. Unset:
  // every sub-frame document loads.
  std::function<bool(const std::string& url)> own_page;
  // Whether the document at `url`, shown in the window's top frame, may
  // record sound from the microphone (the page's user-media request). Unset:
  // no document may. Camera and screen capture are always refused.
  std::function<bool(const std::string& url)> may_record_audio;
  // The loopback address that the bridge script gives media elements in
  // place of the local API scheme's (see bridge.js), for the document at
  // `url` in the window's top frame: handed to that document's bridge with
  // its key, and to nobody else. Empty, or unset: none (the document's media
  // keep the scheme's addresses). Main thread; the text is a secret.
  std::function<std::string(const std::string& url)> media_base;
};

// One request of the page for a capture device (a user-media request).
struct MediaRequest {
  bool audio = false;    // the microphone
  bool video = false;    // a camera
  bool display = false;  // the screen
  std::string page_url;  // the document in the window's top frame
};

// The answer to a user-media request: granted only for the microphone alone,
// for a top-frame document that `may_record_audio` accepts. Sub-frames are
// held back before any request reaches the shell: documents of other origins
// never load in them (`own_page`), and the web view's permissions policy
// keeps the microphone from frames not of the top document's origin.
bool grant_media_request(const MediaRequest& request, const std::function<bool(const std::string&)>& may_record_audio);

class Shell : public EventSink {
 public:
  ~Shell() override;

  // Initialises GTK (no display: an error text). Main thread.
  static Result<std::unique_ptr<Shell>> create(ShellOptions options);

  // Hooks, set before start(). Main thread.
  void on_call(std::function<void(BridgeCall)> handler);
  void on_page_load(std::function<void(const std::string& url, bool started)> handler);
  void on_exit(std::function<void()> handler);  // runs at the loop's final exit
  void register_scheme(const std::string& scheme, SchemeHandler handler);

  // Starts loading the first page, creates and shows the window around it
  // and runs `setup` once (a failure ends start-up with its text). Load
  // events, scheme requests and calls reach the hooks through the main loop,
  // so none comes before setup has returned. Main thread.
  Status start(const std::function<Status()>& setup);
  // Runs the event loop until request_exit(); answers the exit code.
  int run();
  void request_exit(int code);

  // EventSink: sends `payload` to the page's listeners of `event`.
  void emit(std::string_view event, const json::Value& payload) override;
  // The channel that a page referred to as "__CHANNEL__:<id>"; nothing for
  // any other value.
  ChannelPtr channel_from_reference(const json::Value& ref);

  // Window operations. Main thread.
  void minimize();
  void toggle_maximize();
  bool is_maximized() const;
  void close_window();
  void start_dragging();
  double zoom() const;
  void set_zoom(double factor);
  bool has_window() const;
  // The GTK window (GtkWindow*) for modules that show menus on it.
  void* native_window() const;
  void* native_web_view() const;

  // Desktop services. Main thread.
  Status notify(const std::string& title, const std::string& body);
  Status open_uri(const std::string& uri);
  // The dialogs below are shown and return at once; `done` runs on the
  // main thread when the user answers, and the main loop (every queued task
  // and command) keeps running meanwhile.
  // File or folder choice; `done` gets a path text, a list of them, or null.
  void open_dialog(const json::Value& options, std::function<void(json::Value)> done);
  // Information or question dialog with the given button labels; `done`
  // gets the chosen label (the last label when the dialog is dismissed).
  void message_dialog(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
                      std::function<void(std::string)> done);

  // Runs `fn` on the main thread, after everything posted before it.
  static void post(std::function<void()> fn);
  static bool on_main_thread();

  struct Impl;

 private:
  Shell();
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvink::shell
