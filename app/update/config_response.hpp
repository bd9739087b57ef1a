// The service's application-configuration answer, as far as the update
// check reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace morvink::update {

struct UpdateBlock {
  bool uptodate = false;
  bool force_update = false;
  std::optional<std::string> current_version;
  std::optional<std::string> description;
};

struct ConfigResponse {
  UpdateBlock update;
};

// One JSON object; only `update` is read. `update` absent gives the
// defaults; null, a number, a text or a boolean fails, as does a member
// given twice in the answer or in `update`. `update` may also be an array
// of its members in declared order (uptodate, forceUpdate, currentVersion,
// description). The flags take only true or false; the texts also null.
Result<ConfigResponse> parse_config_response(std::string_view body);

}  // namespace morvink::update
