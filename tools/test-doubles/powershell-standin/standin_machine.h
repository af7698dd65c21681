#pragma once
// The stand-in machine: standin.json beside the stand-in's SystemRoot plays the registry and the
// facts the two scripts read; standin-calls.log records every run.
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "json/document.h"

namespace quillmere::standin {

enum class Script { inventory, action };

struct Machine {
  std::filesystem::path system_root;
  std::filesystem::path state_file() const { return system_root / "standin.json"; }
  std::filesystem::path calls_log() const { return system_root / "standin-calls.log"; }
};

// What the script ends with: its printed answer (exit code 0), or its error text as the failure
// (exit code 1).
using Answer = Result<std::string>;

// Appends {"request":R,"script":S} as one line.
bool append_call(const Machine& machine, const Json& request, Script script);

Answer run_inventory(const Machine& machine);
// The request as QUILLMERE_REQUEST holds it; nothing when the variable is not set.
Answer run_action(const Machine& machine, const std::optional<std::string>& request_text);

}  // namespace quillmere::standin
