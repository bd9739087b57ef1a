#include "app/update/update_check.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/update/update_texts.hpp"
#include "platform/http/http.hpp"
#include "platform/updater/version.hpp"

namespace morvink::update {

namespace {

using std::string;

string replace_all(string text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// Length of the Unicode white-space character at the start of `s`, or 0.
size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = s[0];
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  auto at = [&](std::string_view seq) { return s.substr(0, seq.size()) == seq ? seq.size() : 0; };
  for (std::string_view seq : {"\u0085", "\u00a0", "\u1680", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"})
    if (size_t n = at(seq)) return n;
  // U+2000 to U+200A: E2 80 80..8A.
  if (s.size() >= 3 && c == 0xe2 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8a)
    return 3;
  return 0;
}

bool blank(std::string_view s) {
  while (size_t n = leading_space(s)) s.remove_prefix(n);
  return s.empty();
}

Result<ConfigResponse> fetch_app_config(const string& service, const string& installed) {
  // A client of its own: no token, cookie or header of the application's.
  http::Client client;
  auto request = http::Request::get(http::with_query(
      service + "/api/app/config", {{"platform", "desktop"}, {"userVersion", installed}, {"policyVersion", "2"}}));
  request.timeouts.total = kConfigTimeout;
  auto response = client.send(std::move(request));
  if (!response) return Err(response.error());
  if (response->status() < 200 || response->status() > 299) return Err(http::status_text(response->status()));
  http::ReadOptions read;
  read.max_bytes = 4u << 20;
  auto body = response->read_all(read);
  if (!body) return Err(body.error());
  return parse_config_response(*body);
}

// `text`, then the reason after two line feeds when there is one.
string with_reason(string text, const string& error, bool persian) {
  const string reason = failure_reason(error, persian);
  if (!reason.empty()) text += "\n\n" + reason;
  return text;
}

struct Pending {
  updater::Updater updater;
  updater::Release release;
  updater::Package package;
};

}  // namespace

string offer_message(bool persian, const string& version, const std::optional<string>& description) {
  string message = replace_all(string(update_text(kOfferMessage, persian)), "{version}", version);
  if (description && !blank(*description)) message += "\n\n" + *description;
  return message;
}

struct UpdateController::Shared {
  UpdateHost& host;
  Runtime& runtime;
  std::function<bool()> persian;
  std::chrono::milliseconds startup_delay;

  std::atomic<bool> running{false};
  mutable std::mutex pending_mutex;
  std::optional<Pending> pending;

  std::mutex close_mutex;
  std::condition_variable close_cv;
  bool closed = false;

  Shared(UpdateHost& h, Runtime& r, std::function<bool()> p, std::chrono::milliseconds d)
      : host(h), runtime(r), persian(std::move(p)), startup_delay(d) {}
  bool persian_now() const { return persian && persian(); }
};

namespace {

using Shared = UpdateController::Shared;

// One check from the configuration request to the last question. Its steps
// keep it alive; when the last one lets go, the check is over.
class CheckRun : public std::enable_shared_from_this<CheckRun> {
 public:
  CheckRun(std::shared_ptr<Shared> s, bool manual) : s_(std::move(s)), manual_(manual), persian_(s_->persian_now()) {}
  ~CheckRun() { s_->running.exchange(false); }

  void start() {
    installed_ = s_->host.version();
    auto config = fetch_app_config(s_->host.service_base_url(), installed_);
    if (!config) {
      if (manual_) failure(config.error());
      return;
    }
    const UpdateBlock& b = config->update;
    const bool offer = b.current_version && updater::compare_versions(*b.current_version, installed_) && !b.uptodate;
    if (!offer) {
      if (manual_) message(text(kUpToDateTitle), replace_all(text(kUpToDateMessage), "{version}", installed_));
      return;
    }
    AskDialog q{text(b.force_update ? kForcedTitle : kOfferTitle),
                offer_message(persian_, *b.current_version, b.description), text(kUpdateButton), text(kLaterButton)};
    s_->host.ask(q, resume(&CheckRun::on_offer));
  }

 private:
  void on_offer(bool accepted) {
    if (!accepted) return;
    auto up = updater::Updater::create(s_->host.updater_settings(), installed_);
    if (!up) return failure(up.error());
    updater_.emplace(std::move(*up));
    auto release = updater_->check();
    if (!release) return failure(release.error());
    if (!*release) return failure("");
    release_ = std::move(**release);
    (void)s_->host.notify(kProductName, text(kDownloadingBody));
    auto package = updater_->download(*release_);
    if (!package) return failure(package.error());
    package_ = std::move(*package);
    s_->host.ask({text(kReadyTitle), text(kReadyMessage), text(kRestartButton), text(kLaterButton)},
                 resume(&CheckRun::on_restart));
  }

  void on_restart(bool now) {
    if (!now) {
      std::lock_guard<std::mutex> l(s_->pending_mutex);
      s_->pending = Pending{std::move(*updater_), std::move(*release_), std::move(*package_)};
      return;
    }
    // The failure text follows the language at this moment.
    if (auto s = updater_->install(*package_); !s) {
      const bool persian = s_->persian_now();
      string failed(update_text(kFailureText, persian));
      return message(failed, with_reason(failed, s.error(), persian));
    }
    {
      // A package kept by an earlier "Later" is older than this one.
      std::lock_guard<std::mutex> l(s_->pending_mutex);
      s_->pending.reset();
    }
    (void)s_->host.restart_app();
  }

  string text(size_t row) const { return string(update_text(row, persian_)); }

  // The failure text as title and message, the message followed by why.
  void failure(const string& error) { message(text(kFailureText), with_reason(text(kFailureText), error, persian_)); }

  // The button follows the language at the moment the dialog is shown.
  void message(const string& title, const string& body) {
    s_->host.show_message(title, body, string(update_text(kOkButton, s_->persian_now())));
  }

  // The answer callback for a question: one use, then it holds nothing, so
  // a shell that keeps the callback cannot keep the check running.
  std::function<void(bool)> resume(void (CheckRun::*step)(bool)) {
    auto holder = std::make_shared<std::shared_ptr<CheckRun>>(shared_from_this());
    return [holder, step](bool yes) {
      std::shared_ptr<CheckRun> run = std::move(*holder);
      if (!run) return;
      Runtime& rt = run->s_->runtime;
      rt.spawn_blocking([run, step, yes] { ((*run).*step)(yes); });
    };
  }

  std::shared_ptr<Shared> s_;
  bool manual_;
  // The check speaks the language of its start; see message() for the one
  // exception.
  bool persian_;
  string installed_;
  std::optional<updater::Updater> updater_;
  std::optional<updater::Release> release_;
  std::optional<updater::Package> package_;
};

bool start(const std::shared_ptr<Shared>& s, bool manual) {
  if (s->running.exchange(true)) return false;
  auto run = std::make_shared<CheckRun>(s, manual);
  s->runtime.spawn_blocking([run] { run->start(); });
  return true;
}

}  // namespace

UpdateController::UpdateController(UpdateHost& host, Runtime& runtime, std::function<bool()> persian,
                                   std::chrono::milliseconds startup_delay)
    : shared_(std::make_shared<Shared>(host, runtime, std::move(persian), startup_delay)) {}

UpdateController::~UpdateController() {
  std::lock_guard<std::mutex> l(shared_->close_mutex);
  shared_->closed = true;
  shared_->close_cv.notify_all();
}

bool UpdateController::start_update_check(bool manual) { return start(shared_, manual); }

void UpdateController::startup_update_check() {
  // A thread of its own for the wait, so no pool thread sleeps; it gives up
  // when the controller goes away first.
  std::thread([s = shared_] {
    std::unique_lock<std::mutex> l(s->close_mutex);
    if (s->close_cv.wait_for(l, s->startup_delay, [&] { return s->closed; })) return;
    start(s, false);
  }).detach();
}

void UpdateController::install_pending_update() {
  std::optional<Pending> p;
  {
    std::lock_guard<std::mutex> l(shared_->pending_mutex);
    p.swap(shared_->pending);
  }
  if (p) (void)p->updater.install(p->package);
}

bool UpdateController::check_running() const { return shared_->running.load(); }

std::optional<string> UpdateController::pending_version() const {
  std::lock_guard<std::mutex> l(shared_->pending_mutex);
  if (!shared_->pending) return std::nullopt;
  return shared_->pending->release.version;
}

}  // namespace morvink::update
