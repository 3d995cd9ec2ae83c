/*
 * Finds a file in the running executable's folder, loads it as a shared object and looks up one
 * symbol in it. Each failing step returns its own error.
 */
#include "src/app/module.h"

#include <dlfcn.h>
#include <unistd.h>

namespace vt::app {

Result<std::string> beside_executable(const char* file) {
  std::string exe(256, '\0');
  for (;;) {
    // readlink cuts a long path silently, so a result that fills the buffer counts as cut: 256
    // bytes into 256 doubles the buffer and reads again.
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    if (n < 0) return Err(ErrKind::program_folder_unknown, {"/proc/self/exe"});
    if (static_cast<std::size_t>(n) < exe.size()) {
      exe.resize(static_cast<std::size_t>(n));
      break;
    }
    exe.resize(exe.size() * 2);
  }
  const std::size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return Err(ErrKind::program_folder_unknown, {exe});
  return exe.substr(0, slash + 1) + file;
}

Result<void*> module_entry(const char* file, const char* entry, int dlopen_flags) {
  auto path = beside_executable(file);
  if (!path) return std::move(path).take_error();
  void* module = dlopen(path->c_str(), dlopen_flags);
  if (!module) {
    const char* why = dlerror();
    return why ? Err(ErrKind::module_not_loaded, {why}) : Err(ErrKind::module_cannot_load, {*path});
  }
  // Clears older error text, so that what dlerror returns after a null symbol comes from this
  // dlsym.
  dlerror();
  void* symbol = dlsym(module, entry);
  if (!symbol) {
    const char* why = dlerror();
    return why ? Err(ErrKind::module_not_loaded, {why})
               : Err(ErrKind::module_entry_missing, {*path, entry});
  }
  return symbol;
}

}  // namespace vt::app
