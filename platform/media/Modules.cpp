#include "media/Modules.h"

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace media {

void* ModuleSymbol(const char* name, const char* symbol) {
  static std::mutex mutex;
  static std::map<std::string, void*> loaded;  // by name; null once a load failed
  std::lock_guard lock(mutex);
  auto it = loaded.find(name);
  if (it == loaded.end()) {
    const std::string path = std::string(OSTREL_MODULE_DIR "/") + name + ".so";
    // Local: the module's own libraries must not stand in for any the program resolves later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) std::fprintf(stderr, "ostrel: cannot load %s: %s\n", name, dlerror());
    it = loaded.emplace(name, handle).first;
  }
  if (it->second == nullptr) return nullptr;
  void* entry = dlsym(it->second, symbol);
  if (entry == nullptr) std::fprintf(stderr, "ostrel: %s has no %s\n", name, symbol);
  return entry;
}

}  // namespace media
