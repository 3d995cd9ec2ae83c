#pragma once
// The headless front end: one command against the data folder.

#include <iosfwd>
#include <string>
#include <vector>

#include "src/app/state.h"

namespace vt::shell {

// Runs `args[0]` with the arguments of `args[1]` (JSON text, "@FILE" or "-" for `in`; none means
// {}) against `state`; writes the compact answer and a line end to `out`, or the error text to
// `err`. Returns 0 on an answer, 1 on an error. Task commands are waited for.
int call_command(state::AppState& state, const std::vector<std::string>& args, std::istream& in,
                 std::ostream& out, std::ostream& err);

}  // namespace vt::shell
