#pragma once
// Reading only the parts of a document a caller needs, and working a part out while it is read.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.h"
#include "json/value.h"

namespace quillmere {

class JsonTextParser;

// The reader's place inside one value of a document being parsed, for code that works a large part
// out while it is read instead of building it. Every byte still goes through the reader's own
// grammar, so texts, fault positions and the depth limit are those of a whole parse.
class JsonValueReader {
 public:
  // Reads an object member by member: `on_member(key)` is called with each key (valid during the
  // call only) and must read that member's value through this reader exactly once. A value that is
  // no object is checked, skipped and answered with false.
  template <class OnMember>
  bool read_object(OnMember&& on_member) {
    return read_object_with(&on_member, [](void* callback, std::string_view key) {
      (*static_cast<std::remove_reference_t<OnMember>*>(callback))(key);
    });
  }
  // Builds the value whole.
  Json read_value();
  // Checks the value without building it.
  void skip_value();
  // Reads the value without building it; answers whether read_value would have built an integer
  // above 0 (a big integer is none).
  bool read_positive_integer();

 private:
  friend class JsonTextParser;
  JsonValueReader(JsonTextParser& parser, int depth) : parser_(parser), depth_(depth) {}
  bool read_object_with(void* callback, void (*call)(void*, std::string_view));

  JsonTextParser& parser_;
  int depth_;
};

// Works out what a caller needs from the value at a path while reading it; its answer stands in
// the document in place of the value.
using JsonFold = std::function<Json(JsonValueReader&)>;

// The parts of a document that a reader needs, as paths of member names from the top, "*"
// standing for every member at its step (a named step wins over "*" at the same level). A parse
// with a selection builds only those parts: an object on a path holds only the members on it, a
// value that is no object where a path goes deeper is held as null, and the value at a path's
// end is kept whole, or replaced by its fold's answer. Everything else is read and checked as
// strictly as in a whole parse. A repeated key keeps its last value at every level, folded or not.
class JsonSelection {
 public:
  JsonSelection(std::initializer_list<std::string_view> paths,
                std::initializer_list<std::pair<std::string_view, JsonFold>> folds = {});

  struct Step {
    std::vector<std::pair<std::string, std::size_t>> named;  // member name, index of its step
    std::size_t every = 0;                                    // index of the "*" step; 0 for none
    bool whole = false;                                       // a path ends here
    JsonFold fold;                                            // set where a folded path ends
  };
  const Step& step(std::size_t index) const { return steps_[index]; }

 private:
  Step& add_path(std::string_view path);

  std::vector<Step> steps_;  // steps_[0] is the document itself
};

// Reads as parse_json_text(text) does, building only the selected parts.
Result<Json> parse_json_text(std::string_view text, const JsonSelection& keep);

}  // namespace quillmere
