// The updater: finds a newer release in the release description, downloads
// its package and signature, checks the signature against the configured
// public key, and installs the package. Nothing is installed or run before
// its signature is checked, and install() checks it once more.
//
// Release description (JSON, one object, no member given twice):
//   {"version": "0.4.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://.../morvink-0.4.0.tar.gz",
//                                   "signature": "<.minisig text or its Base64>"}}}
// Without "signature" the signature is fetched from the package URL
// followed by ".minisig" (minisign's own naming). An answer 204 means that
// no release is offered.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/http/http.hpp"
#include "platform/updater/minisign.hpp"
#include "platform/updater/package.hpp"

namespace morvink::updater {

inline constexpr const char* kPlatform = "linux-x86_64";

struct Config {
  std::vector<std::string> endpoints;  // release-description addresses, tried in order
  std::string pubkey;                  // never shown or logged
  InstallTarget target;
  std::string platform = kPlatform;
};

struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;        // the package
  std::string signature;  // inline signature; empty: fetched from url + ".minisig"
};

struct Package {
  std::string bytes;      // the package file
  std::string signature;  // the .minisig text the bytes were checked with
  std::span<const uint8_t> view() const { return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}; }
};

// Reads a release description for `platform`.
Result<Release> parse_release(std::string_view body, std::string_view platform);

class Updater {
 public:
  // Fails when no endpoint is configured or the public key is unusable.
  static Result<Updater> create(Config config, std::string current_version,
                                std::shared_ptr<const http::Client> client = nullptr);

  // A release newer than the running version, nothing, or a failure.
  Result<std::optional<Release>> check() const;
  // The package and its signature, checked; a signature that does not
  // match is a failure.
  Result<Package> download(const Release& release) const;
  // Checks the signature again and replaces the installed application.
  Status install(const Package& package) const;

  const InstallTarget& target() const { return config_.target; }

 private:
  Updater(Config config, PublicKey key, std::string current, std::shared_ptr<const http::Client> client)
      : config_(std::move(config)), key_(key), current_(std::move(current)), client_(std::move(client)) {}

  Config config_;
  PublicKey key_;
  std::string current_;
  std::shared_ptr<const http::Client> client_;
};

}  // namespace morvink::updater
