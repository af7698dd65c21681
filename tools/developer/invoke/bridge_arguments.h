#pragma once
// The arguments of a command call as the window's bridge script hands them to the dispatcher.
// The page's value passes through the web view's JSON.stringify before the native side reads it,
// and a list goes as raw bytes, never as JSON; taking the same road here keeps every rejection
// text the window's own.
#include <string>

#include "json/document.h"
#include "commands/command_table.h"

namespace quillmere::invoke {

// What the bridge delivers for the page's value: raw bytes for a list, otherwise the value after a
// JavaScript round trip (numbers as the web view writes them: 1.0 and 1e2 arrive as the integers
// 1 and 100, -0 as 0, integers beyond 2^53 rounded to the nearest double).
CommandArguments bridge_arguments(const Json& page_value);

// A finite number as JavaScript writes it (Number.prototype.toString): the shortest digits that
// read back as the same double, in plain notation from 1e-6 up to below 1e21, else as 1.5e+21.
std::string javascript_number_text(double number);

}  // namespace quillmere::invoke
