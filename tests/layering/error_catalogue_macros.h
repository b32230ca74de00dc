// Included before each catalogue the error catalogue test reads (no include guard: each
// catalogue undefines the macros at its end): every line of the catalogue becomes an entry of
// `entries`, tagged with `module`.
#define OSTREL_ERROR(name, number, meaning) \
  entries.push_back({module, #name, static_cast<int64_t>(number), meaning, Kind::Own});
#define OSTREL_LAYER_ERROR(name, number, meaning) \
  entries.push_back({module, #name, static_cast<int64_t>(number), meaning, Kind::Layer});
#define OSTREL_SAME_ERROR(name, code, meaning) \
  entries.push_back({module, #name, static_cast<int64_t>(code), meaning, Kind::Same});
