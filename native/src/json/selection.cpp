// Selected parts of a document: the selection's paths, the reading that builds only what lies on
// them, and the reader handed to a fold at a path's end.
#include "json/text_parser.h"

#include <utility>

namespace quillmere {

using namespace json_text;

Json JsonTextParser::select_value(int depth, const JsonSelection::Step& step) {
  if (step.whole) {
    skip_space();
    const std::size_t begin = pos_;
    Json value = parse_value(depth);
    whole_begin_ = begin;
    whole_end_ = pos_;
    return value;
  }
  if (step.fold) {
    JsonValueReader reader(*this, depth);
    return step.fold(reader);
  }
  skip_space();
  if (at_end() || peek() != '{') {
    skip_value(depth);
    return Json(nullptr);  // no object where the selection goes deeper
  }
  Json object = Json::object();
  auto& members = object.get_ref<Json::object_t&>();
  std::string decoded;
  walk_object(depth + 1, [&] { return read_key(decoded); }, [&](std::string_view key) {
    const JsonSelection::Step* next = selected_member(step, key);
    if (next == nullptr) {
      skip_value(depth + 1);
      return;
    }
    std::string name(key);
    put_member(members, std::move(name), select_value(depth + 1, *next));
  });
  return object;
}

const JsonSelection::Step* JsonTextParser::selected_member(const JsonSelection::Step& step, std::string_view key) const {
  for (const auto& [name, index] : step.named) {
    if (name == key) return &selection_->step(index);
  }
  return step.every != 0 ? &selection_->step(step.every) : nullptr;
}

bool JsonTextParser::read_positive_integer(int depth) {
  skip_space();
  const std::size_t start = pos_;
  // Only a number starting with a digit from 1 can be above 0: "0", "-1" and "-0" are not.
  if (at_end() || peek() < '1' || peek() > '9') {
    skip_value(depth);
    return false;
  }
  read_number<false>();
  const std::string_view number = text_.substr(start, pos_ - start);
  if (number.find_first_of(".eE") != std::string_view::npos) return false;
  // Digits of the same count compare as their values; the largest unsigned integer has 20.
  return number.size() < 20 || (number.size() == 20 && number <= "18446744073709551615");
}

Json JsonValueReader::read_value() { return parser_.parse_value(depth_); }

void JsonValueReader::skip_value() { parser_.skip_value(depth_); }

bool JsonValueReader::read_positive_integer() { return parser_.read_positive_integer(depth_); }

bool JsonValueReader::read_object_with(void* callback, void (*call)(void*, std::string_view)) {
  parser_.skip_space();
  if (parser_.at_end() || parser_.peek() != '{') {
    parser_.skip_value(depth_);
    return false;
  }
  std::string decoded;
  parser_.walk_object(depth_ + 1, [&] { return parser_.read_key(decoded); }, [&](std::string_view key) {
    ++depth_;
    call(callback, key);
    --depth_;
  });
  return true;
}

JsonSelection::JsonSelection(std::initializer_list<std::string_view> paths,
                             std::initializer_list<std::pair<std::string_view, JsonFold>> folds)
    : steps_(1) {
  for (std::string_view path : paths) add_path(path).whole = true;
  for (const auto& [path, fold] : folds) add_path(path).fold = fold;
}

JsonSelection::Step& JsonSelection::add_path(std::string_view path) {
  std::size_t at = 0;
  while (!path.empty()) {
    path.remove_prefix(1);  // the "/" before each name
    const std::string_view name = path.substr(0, path.find('/'));
    path.remove_prefix(name.size());
    std::size_t next = 0;
    if (name == "*") {
      next = steps_[at].every;
    } else {
      for (const auto& [known, index] : steps_[at].named) {
        if (known == name) next = index;
      }
    }
    if (next == 0) {
      next = steps_.size();
      steps_.emplace_back();
      if (name == "*") steps_[at].every = next;
      else steps_[at].named.emplace_back(std::string(name), next);
    }
    at = next;
  }
  return steps_[at];
}

Result<Json> parse_json_text(std::string_view text, const JsonSelection& keep) {
  return result_of(parse_with(text, &keep));
}

}  // namespace quillmere
