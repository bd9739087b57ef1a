/*
 * Hosts one WebKitGTK page in a GTK window and carries messages between that page and the
 * application. Shell::create prepares the web context, message handler and injected scripts, start
 * builds the view and window, and run turns the main loop until it is told to quit. Page calls
 * enter through on_script_message and go to call_handler; answers, events and channel messages may
 * come from other threads and return through the queue behind Shell::post. An alive flag and a
 * page generation tell queued work whether its Shell and page are still there.
 */
#include "platform/shell/shell.hpp"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libnotify/notify.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "platform/core/text.hpp"
#include "platform/shell/downloads.hpp"
#include "platform/shell/file_drop.hpp"
#include "shell/bridge_script.hpp"

namespace morvink::shell {

// ------------------------------------------------------------ main thread queue

namespace {

std::thread::id g_main_thread;

// m guards both fields. scheduled is true from the moment a drain is asked for until one finds
// items empty, so at most one drain is pending or running.
struct MainQueue {
  std::mutex m;
  std::deque<std::function<void()>> items;
  bool scheduled = false;
};

MainQueue& main_queue() {
  static MainQueue q;
  return q;
}

// Runs queued tasks in posting order, a batch at a time. The swap under the lock lets tasks run
// unlocked, so a task may itself call Shell::post; what it adds is picked up by the next turn of
// this same loop.
gboolean drain_main_queue(gpointer) {
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> l(main_queue().m);
      // The emptiness test and the clearing of scheduled share one lock. Were it released between
      // them, a task posted there would see scheduled still true, add no source and wait for some
      // later post.
      if (main_queue().items.empty()) {
        main_queue().scheduled = false;
        return G_SOURCE_REMOVE;
      }
      batch.swap(main_queue().items);
    }
    for (auto& fn : batch) {
      // An exception must not unwind through GLib's C frames, nor keep the rest of the batch from
      // running.
      try {
        fn();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[shell] main-thread task failed: %s\n", e.what());
      } catch (...) { std::fprintf(stderr, "[shell] main-thread task failed\n"); }
    }
  }
}

const char* reason_phrase(int status) {
  const char* p = soup_status_get_phrase(static_cast<guint>(status));
  return p ? p : "";
}

}  // namespace

// Callable from any thread; on the main thread too, fn is queued and not run inside the call. The
// first post adds the idle source and later ones just append: three posts before the loop turns
// make one drain with three tasks.
void Shell::post(std::function<void()> fn) {
  bool schedule = false;
  {
    std::lock_guard<std::mutex> l(main_queue().m);
    main_queue().items.push_back(std::move(fn));
    if (!main_queue().scheduled) {
      main_queue().scheduled = true;
      schedule = true;
    }
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain_main_queue, nullptr, nullptr);
}

bool Shell::on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// Grants audio capture alone. A request for microphone and camera together is refused as a whole,
// not cut down to its audio part, and without a may_record_audio callback the answer is no.
bool grant_media_request(const MediaRequest& request, const std::function<bool(const std::string&)>& may_record_audio) {
  if (!request.audio || request.video || request.display) return false;
  return may_record_audio && may_record_audio(request.page_url);
}

const std::string* SchemeRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return &v;
  return nullptr;
}

// ------------------------------------------------------------ implementation

struct Shell::Impl {
  ShellOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::function<void(BridgeCall)> call_handler;
  std::function<void(const std::string&, bool)> load_handler;
  std::function<void()> exit_handler;
  std::map<std::string, SchemeHandler> schemes;
  // Counts the loads started. A channel remembers the value it was made with: one made at 3 goes
  // dead when a reload raises this to 4. Atomic because a channel may be used off the main thread.
  std::atomic<uint64_t> page_generation{0};
  std::atomic<int> exit_code{0};
  bool maximized = false;
  bool notify_ready = false;
  // The button held down on the page, for moving the window: 0 once it is
  // released. A move asked for after the release (the page's request comes
  // in behind the click) is dropped: the window manager would otherwise take
  // the pointer and move the window with it until the next click.
  int press_button = 0;
  double press_x = 0, press_y = 0;
  guint32 press_time = 0;
  std::atomic<bool> alive{true};
  // The key of the top frame's current document: handed out once per
  // committed document, to the first bridge script that asks (the top
  // frame's, which runs at document start before any sub-frame exists).
  // Main thread.
  std::string page_key;
  bool key_issued = false;

  // Main thread only, as WebKit requires. The script's result is not collected, and once
  // on_destroy has cleared view the call does nothing.
  void evaluate(const std::string& script) {
    if (!view) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
};

namespace {

// A one-way stream to one page document, addressed by the id in the page's reference. It holds
// Impl as a bare pointer, so alive_ must be tested before impl_ is touched. A true from send means
// queued, not delivered.
class ShellChannel final : public Channel {
 public:
  ShellChannel(Shell::Impl* impl, uint64_t generation, uint64_t id, std::shared_ptr<std::atomic<bool>> alive)
      : impl_(impl), generation_(generation), id_(id), alive_(std::move(alive)) {}

  bool send(const json::Value& message) override {
    if (!alive_->load() || impl_->page_generation.load() != generation_) return false;
    std::string script =
        "window.__MORVINK_IPC__&&window.__MORVINK_IPC__._channel(" + std::to_string(id_) + "," + message.dump() + ")";
    Shell::Impl* impl = impl_;
    uint64_t gen = generation_;
    auto alive = alive_;
    // Captures copies instead of this, as the channel may be gone when the task runs. Both checks
    // are repeated because a new load can begin between queueing and running, and the script would
    // then reach a page that never opened this id.
    Shell::post([impl, gen, alive, script = std::move(script)] {
      if (alive->load() && impl->page_generation.load() == gen) impl->evaluate(script);
    });
    return true;
  }

 private:
  Shell::Impl* impl_;
  uint64_t generation_;
  uint64_t id_;
  std::shared_ptr<std::atomic<bool>> alive_;
};

// Shared by channels, events and replies. Their tasks keep the flag itself alive through a
// shared_ptr and so can read it after Impl is freed. ~Shell lowers it before Impl goes, and
// nothing raises it again.
std::shared_ptr<std::atomic<bool>>& shell_alive_flag() {
  static std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(true);
  return flag;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  std::string url = uri ? uri : "";
  if (event == WEBKIT_LOAD_STARTED) impl->page_generation.fetch_add(1);
  // The generation moves at the start of a load, but the key waits for the commit: until then the
  // old document still runs, and its calls must keep counting as the top frame's.
  if (event == WEBKIT_LOAD_COMMITTED) {
    impl->page_key.clear();
    impl->key_issued = false;
  }
  if (impl->load_handler) {
    if (event == WEBKIT_LOAD_STARTED) impl->load_handler(url, true);
    if (event == WEBKIT_LOAD_FINISHED) impl->load_handler(url, false);
  }
}

// Makes 64 hex digits: eight 32-bit draws of eight digits each, lowest four bits first, so a draw
// of 0x1234abcd is written as dcba4321.
std::string new_page_key() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 8; ++i) {
    uint32_t v = rd();
    for (int j = 0; j < 8; ++j, v >>= 4) key.push_back(hex[v & 15]);
  }
  return key;
}

// Sub-frame documents: the page's own kinds, or what the application counts
// as its own pages. Everything else is refused before it loads into the
// frame.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  // FALSE leaves the decision to WebKit. Navigation and new-window decisions go that way, and
  // without an own_page callback no frame is refused.
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE || !impl->options.own_page) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  std::string url = uri ? uri : "";
  for (const char* local : {"about:", "data:", "blob:"})
    if (url.rfind(local, 0) == 0) return FALSE;
  if (impl->options.own_page(url)) return FALSE;
  std::fprintf(stderr, "[shell] refused a frame of %s\n", url.c_str());
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page's capture requests: the microphone for the application's own
// document, nothing else. Other permission requests get the web view's
// default answer (refused).
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* impl = static_cast<Shell::Impl*>(data);
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  const char* uri = webkit_web_view_get_uri(view);
  MediaRequest r;
  r.audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE;
  r.video = webkit_user_media_permission_is_for_video_device(media) != FALSE;
  r.display = webkit_user_media_permission_is_for_display_device(media) != FALSE;
  r.page_url = uri ? uri : "";
  if (grant_media_request(r, impl->options.may_record_audio)) {
    webkit_permission_request_allow(request);
  } else {
    std::fprintf(stderr, "[shell] refused a capture request of %s\n", r.page_url.c_str());
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// One bridge message in, one envelope back: {"ok":true,"value":...} or {"ok":false,"error":...}. A
// message with a hello member asks for the page key, one with a string cmd becomes a BridgeCall,
// the rest is answered as malformed. TRUE tells WebKit that the reply is handled here, perhaps
// later.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  char* text = jsc_value_to_string(value);
  std::string payload = text ? text : "";
  g_free(text);

  // The answer may come long after this function returns, so reply and context are held by
  // references that the posted task drops. A call left unresolved keeps both and leaves the page's
  // promise open, so the handler must resolve each call.
  webkit_script_message_reply_ref(reply);
  JSCContext* ctx = jsc_value_get_context(value);
  g_object_ref(ctx);
  auto done = std::make_shared<std::atomic<bool>>(false);
  uint64_t generation = impl->page_generation.load();
  auto alive = shell_alive_flag();
  auto deliver = [impl, reply, ctx, done, generation, alive](const json::Value& envelope) {
    // The first answer wins, even when two threads answer at once. A second one must stop here, or
    // the references would be dropped twice.
    if (done->exchange(true)) return;
    std::string out = envelope.dump();
    Shell::post([reply, ctx, out = std::move(out), impl, generation, alive] {
      (void)impl;
      (void)generation;
      if (alive->load()) {
        JSCValue* result = jsc_value_new_string(ctx, out.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  };
  auto answer = [deliver](bool ok, json::Value v) {
    json::Value envelope = json::Value::object();
    envelope.set("ok", ok);
    envelope.set(ok ? "value" : "error", std::move(v));
    deliver(envelope);
  };

  auto parsed = json::parse(payload);
  if (parsed && parsed->is_object() && parsed->find("hello")) {
    // The bridge script asks for its document's key; only the first asker
    // after a commit gets it.
    if (impl->key_issued) {
      answer(true, json::Value());
      return TRUE;
    }
    impl->key_issued = true;
    impl->page_key = new_page_key();
    // Built by hand and passed to deliver, not answer, because media sits beside value in the
    // envelope. It is added just when media_base gives a non-empty string.
    json::Value envelope = json::Value::object();
    envelope.set("ok", true);
    envelope.set("value", impl->page_key);
    const char* page = webkit_web_view_get_uri(impl->view);
    if (impl->options.media_base)
      if (std::string base = impl->options.media_base(page ? page : ""); !base.empty()) envelope.set("media", base);
    deliver(envelope);
    return TRUE;
  }
  if (!parsed || !parsed->is_object() || !parsed->find("cmd") || !parsed->find("cmd")->is_string()) {
    answer(false, "malformed bridge message");
    return TRUE;
  }
  BridgeCall call;
  call.command = parsed->find("cmd")->as_string();
  // raw counts only as a boolean true, and args is then ignored. Otherwise
  // {"cmd":"x","args":{"n":1}} passes its args on, and a message without args gets an empty
  // object, so a handler need not test for a missing one.
  if (const auto* raw = parsed->find("raw"); raw && raw->is_bool() && raw->as_bool()) {
    call.raw_bytes = true;
  } else if (const auto* a = parsed->find("args")) {
    call.args = *a;
  } else {
    call.args = json::Value::object();
  }
  const char* uri = webkit_web_view_get_uri(impl->view);
  call.page_url = uri ? uri : "";
  const json::Value* key = parsed->find("key");
  // key_issued is tested first because page_key is empty between a commit and the hello: without
  // that test, a message sent with an empty key would compare equal in that time.
  call.top_frame = impl->key_issued && key && key->is_string() && key->as_string() == impl->page_key;
  call.resolve = answer;
  if (impl->call_handler) {
    impl->call_handler(std::move(call));
  } else {
    answer(false, "Command " + call.command + " not found");
  }
  return TRUE;
}

// Collects method, URL, headers and body into a SchemeRequest, finds the handler by scheme and
// passes it a responder. The handler starts on the main thread but may answer later and from
// another thread, since the responder posts its work back.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  SchemeRequest req;
  const char* m = webkit_uri_scheme_request_get_http_method(request);
  req.method = m ? m : "GET";
  req.url = webkit_uri_scheme_request_get_uri(request);
  // The fragment belongs to the page, not to the resource: app:/a#b reaches the handler as app:/a.
  if (size_t hash = req.url.find('#'); hash != std::string::npos) req.url.resize(hash);
  if (SoupMessageHeaders* hs = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        hs,
        [](const char* name, const char* value, gpointer user) {
          static_cast<Headers*>(user)->emplace_back(name, value);
        },
        &req.headers);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    uint8_t buf[16384];
    for (;;) {
      gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr);
      if (n <= 0) break;
      req.body.insert(req.body.end(), buf, buf + n);
    }
    g_object_unref(body);
  }
  std::string scheme = webkit_uri_scheme_request_get_scheme(request);
  auto it = impl->schemes.find(scheme);
  // Held until the posted task has finished the response. done lets one response through; a second
  // would finish the request twice and drop a reference already given up.
  g_object_ref(request);
  auto done = std::make_shared<std::atomic<bool>>(false);
  SchemeResponder responder = [request, done](SchemeResponse resp) {
    if (done->exchange(true)) return;
    Shell::post([request, resp = std::move(resp)]() mutable {
      GBytes* bytes = g_bytes_new(resp.body.data(), resp.body.size());
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(resp.body.size()));
      webkit_uri_scheme_response_set_status(r, static_cast<guint>(resp.status),
                                            resp.reason.empty() ? reason_phrase(resp.status) : resp.reason.c_str());
      SoupMessageHeaders* hs = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      for (const auto& [k, v] : resp.headers) {
        if (iequals(k, "content-type")) webkit_uri_scheme_response_set_content_type(r, v.c_str());
        soup_message_headers_append(hs, k.c_str(), v.c_str());
      }
      webkit_uri_scheme_response_set_http_headers(r, hs);  // takes ownership
      webkit_uri_scheme_request_finish_with_response(request, r);
      g_object_unref(r);
      g_object_unref(stream);
      g_bytes_unref(bytes);
      g_object_unref(request);
    });
  };
  // A scheme without a handler is still answered, so the page's load ends with a 404 instead of
  // hanging.
  if (it == impl->schemes.end()) {
    SchemeResponse r;
    r.status = 404;
    r.headers = {{"content-type", "text/plain"}};
    std::string t = "no handler for scheme " + scheme;
    r.body.assign(t.begin(), t.end());
    responder(std::move(r));
    return;
  }
  it->second(std::move(req), std::move(responder));
}

// Records the button, root position and time that start_dragging later hands to the window
// manager. FALSE lets the press go on to WebKit.
gboolean on_button_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  impl->press_button = static_cast<int>(ev->button);
  impl->press_x = ev->x_root;
  impl->press_y = ev->y_root;
  impl->press_time = ev->time;
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  // The button recorded last is the one that counts: after pressing 1 and then 3, the release of 1
  // leaves 3 recorded.
  if (impl->press_button == static_cast<int>(ev->button)) impl->press_button = 0;
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  static_cast<Shell::Impl*>(data)->maximized = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

// GTK sends configure events for moves as well as resizes, so the page may hear the same size
// again. The size is in GTK's logical pixels, not multiplied by the scale factor.
gboolean on_configure(GtkWidget* w, GdkEventConfigure* ev, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  json::Value size = json::Value::object({{"width", ev->width}, {"height", ev->height}});
  impl->evaluate("window.__MORVINK_IPC__&&window.__MORVINK_IPC__._event(\"window-resized\"," + size.dump() + ")");
  return FALSE;
}

// Both pointers are cleared so that methods called afterwards, which test them, do nothing or
// answer a default. Ending the loop then makes Shell::run return.
void on_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  impl->window = nullptr;
  impl->view = nullptr;
  gtk_main_quit();
}

}  // namespace

Shell::Shell() : impl_(std::make_unique<Impl>()) {}

Shell::~Shell() {
  shell_alive_flag()->store(false);
  if (impl_->notify_ready) notify_uninit();
}

// Must run on the thread that will run the GTK loop, as it records that thread's id for
// on_main_thread. It puts in place what a page needs before it loads. Signals get the address of
// Impl, which stays put when the unique_ptr to the Shell is moved. Without a display the result is
// an error and no Shell.
Result<std::unique_ptr<Shell>> Shell::create(ShellOptions options) {
  g_main_thread = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) return Err("cannot open a display for the window");
  std::unique_ptr<Shell> s(new Shell());
  Impl& d = *s->impl_;
  d.options = std::move(options);
  d.context = webkit_web_context_get_default();
  save_downloads_to_folder(d.context);
  d.content = webkit_user_content_manager_new();
  // The name must match the detail after "::" in the signal below. The reply variant gives the
  // page a promise, which on_script_message settles.
  webkit_user_content_manager_register_script_message_handler_with_reply(d.content, "morvink", nullptr);
  g_signal_connect(d.content, "script-message-with-reply-received::morvink", G_CALLBACK(on_script_message), &d);
  std::string bridge = bridge_script();
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(d.content, script);
  webkit_user_script_unref(script);
  for (const auto& extra : d.options.extra_scripts) {
    WebKitUserScript* x = webkit_user_script_new(extra.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(d.content, x);
    webkit_user_script_unref(x);
  }
  return s;
}

// Each of these setters replaces the earlier hook and takes no lock, so set them on the main
// thread before the loop runs. A call that arrives with no handler set is answered with a "not
// found" error.
void Shell::on_call(std::function<void(BridgeCall)> handler) { impl_->call_handler = std::move(handler); }
void Shell::on_page_load(std::function<void(const std::string&, bool)> handler) {
  impl_->load_handler = std::move(handler);
}
void Shell::on_exit(std::function<void()> handler) { impl_->exit_handler = std::move(handler); }

// Call before start when the start URL uses the scheme. A second call for a name just swaps the
// handler, since WebKit takes a scheme once per context; on_scheme_request looks the handler up
// each time, so the swap holds from the next request.
void Shell::register_scheme(const std::string& scheme, SchemeHandler handler) {
  Impl& d = *impl_;
  bool first = d.schemes.find(scheme) == d.schemes.end();
  d.schemes[scheme] = std::move(handler);
  if (!first) return;
  webkit_web_context_register_uri_scheme(d.context, scheme.c_str(), on_scheme_request, &d, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(d.context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
}

Status Shell::start(const std::function<Status()>& setup) {
  Impl& d = *impl_;
  const auto& w = d.options.window;
  // The view starts loading before the window exists, so the page's
  // processes start while GTK builds and shows the window and while setup
  // runs. What the page does comes back through the main loop: the window is
  // up, and setup has returned, before any of it reaches the hooks.
  // Media may start without a gesture, with sound: the interface plays
  // what the user chose earlier (the next song of a queue, say).
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  d.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", d.context, "user-content-manager",
                                        d.content, "website-policies", policies, nullptr));
  g_object_unref(policies);
  WebKitSettings* st = webkit_web_view_get_settings(d.view);
  webkit_settings_set_enable_javascript(st, w.javascript ? TRUE : FALSE);
  webkit_settings_set_javascript_can_access_clipboard(st, TRUE);
  webkit_settings_set_enable_webaudio(st, TRUE);
  webkit_settings_set_enable_media_stream(st, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(st, FALSE);
  webkit_settings_set_enable_developer_extras(st, TRUE);
  webkit_settings_set_hardware_acceleration_policy(st, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A page comes back from history as a new document, which asks for its
  // own bridge key; a restored one would have to ask again after its
  // sub-frames were already running.
  webkit_settings_set_enable_page_cache(st, FALSE);
  // Scales 0..255 to the 0..1 that GDK expects: 255 becomes 1.0 and 51 becomes 0.2.
  GdkRGBA bg{w.background[0] / 255.0, w.background[1] / 255.0, w.background[2] / 255.0, w.background[3] / 255.0};
  webkit_web_view_set_background_color(d.view, &bg);
  // Connected before the load is asked for, so the first page gets its generation and key handling
  // too.
  g_signal_connect(d.view, "load-changed", G_CALLBACK(on_load_changed), &d);
  g_signal_connect(d.view, "decide-policy", G_CALLBACK(on_decide_policy), &d);
  g_signal_connect(d.view, "permission-request", G_CALLBACK(on_permission_request), &d);
  g_signal_connect(d.view, "button-press-event", G_CALLBACK(on_button_press), &d);
  g_signal_connect(d.view, "button-release-event", G_CALLBACK(on_button_release), &d);
  attach_file_drop(d.view, [this](const json::Value& payload) { emit("drag-drop", payload); });
  webkit_web_view_load_uri(d.view, d.options.start_url.c_str());

  d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(d.window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(d.window), w.width, w.height);
  GdkGeometry geo{};
  geo.min_width = w.min_width;
  geo.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(d.window), nullptr, &geo, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(GTK_WINDOW(d.window), w.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(GTK_WINDOW(d.window), w.resizable ? TRUE : FALSE);
  gtk_window_set_deletable(GTK_WINDOW(d.window), w.closable ? TRUE : FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(d.window), w.always_on_top ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(d.window), w.skip_taskbar ? TRUE : FALSE);
  if (w.center) gtk_window_set_position(GTK_WINDOW(d.window), GTK_WIN_POS_CENTER);
  // A position needs both coordinates; one alone is ignored.
  if (w.x && w.y) gtk_window_move(GTK_WINDOW(d.window), *w.x, *w.y);
  g_signal_connect(d.window, "destroy", G_CALLBACK(on_destroy), &d);
  g_signal_connect(d.window, "window-state-event", G_CALLBACK(on_window_state), &d);
  g_signal_connect(d.window, "configure-event", G_CALLBACK(on_configure), &d);
  gtk_container_add(GTK_CONTAINER(d.window), GTK_WIDGET(d.view));
  if (w.maximized) gtk_window_maximize(GTK_WINDOW(d.window));
  if (w.visible) gtk_widget_show_all(d.window);
  if (setup) {
    Status s = setup();
    if (!s) return s;
  }
  if (w.focus) gtk_widget_grab_focus(GTK_WIDGET(d.view));
  return {};
}

// Blocks until on_destroy or request_exit quits the loop. exit_code is read after the exit hook,
// so a request_exit made inside the hook still changes the result; closing the window with no such
// request gives 0.
int Shell::run() {
  gtk_main();
  if (impl_->exit_handler) impl_->exit_handler();
  return impl_->exit_code.load();
}

// Callable from any thread: the code is stored at once, while the quit is posted because GTK
// belongs to the main thread. Of several requests, the last code stored counts.
void Shell::request_exit(int code) {
  impl_->exit_code.store(code);
  post([] { gtk_main_quit(); });
}

// Callable from any thread. Unlike a channel message, an event is not tied to a page generation:
// it goes to the document present when the task runs. The test before && makes it a no-op on a
// page without the bridge.
void Shell::emit(std::string_view event, const json::Value& payload) {
  std::string script =
      "window.__MORVINK_IPC__&&window.__MORVINK_IPC__._event(" + json::quote(event) + "," + payload.dump() + ")";
  Impl* d = impl_.get();
  auto alive = shell_alive_flag();
  post([d, alive, script = std::move(script)] {
    if (alive->load()) d->evaluate(script);
  });
}

// Turns "__CHANNEL__:17" into a channel with id 17; a non-string, another prefix, no digits or a
// stray character gives null. The current generation is stamped in, so convert a reference while
// its page is still loaded, or the channel will belong to the next one.
ChannelPtr Shell::channel_from_reference(const json::Value& ref) {
  if (!ref.is_string()) return nullptr;
  const std::string& s = ref.as_string();
  const std::string prefix = "__CHANNEL__:";
  if (s.rfind(prefix, 0) != 0 || s.size() == prefix.size()) return nullptr;
  uint64_t id = 0;
  for (size_t i = prefix.size(); i < s.size(); ++i) {
    // The bound leaves room for one more digit: an id up to 1844674407370955160, times ten plus 9,
    // still fits in 64 bits. A larger number is refused instead of wrapping round to another
    // channel's id.
    if (s[i] < '0' || s[i] > '9' || id > (UINT64_MAX - 9) / 10) return nullptr;
    id = id * 10 + static_cast<uint64_t>(s[i] - '0');
  }
  return std::make_shared<ShellChannel>(impl_.get(), impl_->page_generation.load(), id, shell_alive_flag());
}

void Shell::minimize() {
  if (impl_->window) gtk_window_iconify(GTK_WINDOW(impl_->window));
}
// Goes by the state last reported to on_window_state, so it also undoes a maximize made through
// the window manager.
void Shell::toggle_maximize() {
  if (!impl_->window) return;
  if (impl_->maximized)
    gtk_window_unmaximize(GTK_WINDOW(impl_->window));
  else
    gtk_window_maximize(GTK_WINDOW(impl_->window));
}
bool Shell::is_maximized() const { return impl_->maximized; }
void Shell::close_window() {
  if (impl_->window) gtk_window_close(GTK_WINDOW(impl_->window));
}
// The window manager continues the drag from the recorded press, whose root position is cut to
// whole pixels (412.7 becomes 412).
void Shell::start_dragging() {
  Impl& d = *impl_;
  if (!d.window || d.press_button == 0) return;
  gtk_window_begin_move_drag(GTK_WINDOW(d.window), d.press_button, static_cast<int>(d.press_x),
                             static_cast<int>(d.press_y), d.press_time);
  // The window manager has the pointer now and sees the release, not the page.
  d.press_button = 0;
}
double Shell::zoom() const { return impl_->view ? webkit_web_view_get_zoom_level(impl_->view) : 1.0; }
void Shell::set_zoom(double factor) {
  if (impl_->view) webkit_web_view_set_zoom_level(impl_->view, factor);
}
bool Shell::has_window() const { return impl_->window != nullptr; }
// Borrowed pointers, null before start and after the window is destroyed.
void* Shell::native_window() const { return impl_->window; }
void* Shell::native_web_view() const { return impl_->view; }

// libnotify is started at the first notification. notify_ready is set on success alone, so a
// failed start is tried again next time, and ~Shell ends just what was started.
Status Shell::notify(const std::string& title, const std::string& body) {
  if (!impl_->notify_ready) {
    if (!notify_init(impl_->options.app_name.c_str())) return Err("the notification service could not be started");
    impl_->notify_ready = true;
  }
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* err = nullptr;
  gboolean ok = notify_notification_show(n, &err);
  g_object_unref(n);
  if (!ok) {
    std::string msg = err && err->message ? err->message : "the notification could not be shown";
    if (err) g_error_free(err);
    std::fprintf(stderr, "[shell] notification failed: %s\n", msg.c_str());
    return Err(msg);
  }
  return {};
}

Status Shell::open_uri(const std::string& uri) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    std::string msg = err && err->message ? err->message : "could not open the link";
    if (err) g_error_free(err);
    return Err(msg);
  }
  return {};
}

namespace {

// What a shown dialog calls back with its response. The dialogs are shown
// and their response awaited as a signal, never run in a nested loop: the
// main thread's queue, and with it every command, keeps running while a
// question is open.
struct FileDialogWait {
  bool multiple = false;
  std::function<void(json::Value)> done;
};

// Accepting answers a path string, or an array when several were allowed, even for one file:
// ["/a/b"] instead of "/a/b". Another response, such as cancel, still calls done, with a
// json::Value left at its default.
void on_file_dialog_response(GtkNativeDialog* dlg, gint res, gpointer data) {
  auto* wait = static_cast<FileDialogWait*>(data);
  json::Value answer;
  if (res == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dlg));
    json::Value list = json::Value::array();
    for (GSList* f = files; f; f = f->next) {
      list.push(std::string(static_cast<char*>(f->data)));
      g_free(f->data);
    }
    g_slist_free(files);
    if (wait->multiple)
      answer = list;
    else if (!list.as_array().empty())
      answer = list.as_array()[0];
  }
  // Moved out first, as the lines below release the wait it lives in. done runs last, with the
  // dialog already let go, so it may open another one.
  auto done = std::move(wait->done);
  // Drops the signal's data (this wait) and the reference taken at show.
  g_signal_handlers_disconnect_by_data(dlg, data);
  g_object_unref(dlg);
  done(std::move(answer));
}

struct MessageDialogWait {
  std::vector<std::string> buttons;
  std::function<void(std::string)> done;
};

// Response ids are indexes into buttons. GTK's own ids are negative, so dismissing the dialog
// picks the last label: with {"Delete", "Cancel"}, 0 answers "Delete" and a dismissal answers
// "Cancel". Callers must therefore put the choice a dismissal stands for last. Without buttons the
// answer is empty.
void on_message_dialog_response(GtkDialog* dlg, gint res, gpointer data) {
  auto* wait = static_cast<MessageDialogWait*>(data);
  std::string choice;
  if (res >= 0 && static_cast<size_t>(res) < wait->buttons.size())
    choice = wait->buttons[static_cast<size_t>(res)];
  else if (!wait->buttons.empty())
    choice = wait->buttons.back();
  auto done = std::move(wait->done);
  gtk_widget_destroy(GTK_WIDGET(dlg));  // frees the wait
  done(choice);
}

}  // namespace

// Returns at once; done gets the answer on the main thread when the user responds. Options that
// are not an object count as empty, and a member of the wrong type is ignored: "multiple": "yes"
// leaves it off.
void Shell::open_dialog(const json::Value& options, std::function<void(json::Value)> done) {
  auto flag = [&](const char* key) {
    const json::Value* v = options.is_object() ? options.find(key) : nullptr;
    return v && v->is_bool() && v->as_bool();
  };
  bool directory = flag("directory");
  bool multiple = flag("multiple");
  std::string title = directory ? "Choose a folder" : "Choose a file";
  if (const auto* t = options.is_object() ? options.find("title") : nullptr; t && t->is_string())
    title = t->as_string();
  GtkFileChooserNative* dlg = gtk_file_chooser_native_new(
      title.c_str(), impl_->window ? GTK_WINDOW(impl_->window) : nullptr,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dlg), multiple ? TRUE : FALSE);
  if (const auto* p = options.is_object() ? options.find("defaultPath") : nullptr; p && p->is_string())
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), p->as_string().c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
  // The signal owns the wait: its destroy notify deletes it once the handler is disconnected.
  g_signal_connect_data(
      dlg, "response", G_CALLBACK(on_file_dialog_response), new FileDialogWait{multiple, std::move(done)},
      [](gpointer data, GClosure*) { delete static_cast<FileDialogWait*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));  // the reference is dropped at the response
}

void Shell::message_dialog(const std::string& title, const std::string& message,
                           const std::vector<std::string>& buttons, std::function<void(std::string)> done) {
  // The text goes in through "%s", so a percent sign in it is shown and not read as a format.
  GtkWidget* dlg = gtk_message_dialog_new(impl_->window ? GTK_WINDOW(impl_->window) : nullptr, GTK_DIALOG_MODAL,
                                          GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
  // The index becomes the response id that on_message_dialog_response turns back into a label.
  for (size_t i = 0; i < buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dlg), buttons[i].c_str(), static_cast<gint>(i));
  g_signal_connect_data(
      dlg, "response", G_CALLBACK(on_message_dialog_response), new MessageDialogWait{buttons, std::move(done)},
      [](gpointer data, GClosure*) { delete static_cast<MessageDialogWait*>(data); }, GConnectFlags(0));
  gtk_widget_show(dlg);
}

}  // namespace morvink::shell
