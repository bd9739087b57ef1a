#include "service/json_text.hpp"

namespace morvink::service {

void write_sorted_json(std::string& out, const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_sorted_json(out, element);
      }
      out.push_back(']');
      return;
    }
    case json::Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const json::Member* member : value.sorted_unique_members()) {
        if (!first) out.push_back(',');
        first = false;
        out += json::quote(member->first);
        out.push_back(':');
        write_sorted_json(out, member->second);
      }
      out.push_back('}');
      return;
    }
    case json::Kind::Int:
      if (!value.fits_i64()) {
        out += json::Value(value.as_double()).dump();
        return;
      }
      break;
    default:
      break;
  }
  out += value.dump();
}

std::string sorted_json(const json::Value& value) {
  std::string out;
  write_sorted_json(out, value);
  return out;
}

}  // namespace morvink::service
