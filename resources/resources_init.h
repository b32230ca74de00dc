#pragma once

namespace ostrel {
// Makes the compiled-in resource bundle visible under ":/bundle". Static libraries drop
// unreferenced objects, so every binary calls this once before it reads a resource.
void InitResources();
}  // namespace ostrel
