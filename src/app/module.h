#pragma once
// Modules beside the executable: the window and browser mode, and the account client, each
// loaded only when first needed.

#include <string>

#include "base/result.h"

namespace vt::app {

// The path of `file` in the running executable's own folder. The folder comes from the kernel's
// link to the executable, never from argv[0], the working directory or the environment.
Result<std::string> beside_executable(const char* file);

// Loads `file` from the executable's folder (it stays loaded until the process ends) and finds
// `entry` in it; the error is the loader's text. `dlopen_flags` as for dlopen.
Result<void*> module_entry(const char* file, const char* entry, int dlopen_flags);

}  // namespace vt::app
