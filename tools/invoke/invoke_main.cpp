// quillmere-invoke COMMAND [ARGS_JSON]: calls the real command dispatcher the way the window's
// bridge does and prints the answer on one line. Exit code 0 for an answered envelope, 2 for a
// rejection, 64 for a usage error. For tests and debugging.
#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "inventory/json_document.h"
#include "main/command_table.h"
#include "platform/arguments.h"

namespace {

struct Answer {
  bool rejected = false;
  std::string text;
};

class PromiseChannel : public quillmere::AnswerChannel {
 public:
  explicit PromiseChannel(std::promise<Answer>& promise) : promise_(promise) {}
  void resolve(std::string json_text) override { promise_.set_value({false, std::move(json_text)}); }
  void reject(quillmere::Json value) override { promise_.set_value({true, quillmere::write_json(value)}); }

 private:
  std::promise<Answer>& promise_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = quillmere::platform::utf8_arguments(argc, argv);
  argc = static_cast<int>(args.size());
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: quillmere-invoke COMMAND [ARGS_JSON]\n";
    return 64;
  }
  quillmere::Json arguments = quillmere::Json::object();
  if (argc == 3) {
    auto parsed = quillmere::parse_json_text(args[2]);
    if (!parsed.ok()) {
      std::cerr << "quillmere-invoke: ARGS_JSON is not JSON: " << parsed.error() << "\n";
      return 64;
    }
    arguments = std::move(parsed).value();
  }
  static std::promise<Answer> promise;  // outlives the call, whose channel may answer late
  auto answered = promise.get_future();
  quillmere::CommandCall call{args[1], std::move(arguments), std::make_unique<PromiseChannel>(promise)};
  if (!quillmere::dispatch_command(call)) {
    std::cout << quillmere::write_json(quillmere::Json(quillmere::command_not_found_text(call.name))) << "\n";
    return 2;
  }
  Answer answer = answered.get();
  std::cout << answer.text << "\n" << std::flush;
  std::_Exit(answer.rejected ? 2 : 0);
}
