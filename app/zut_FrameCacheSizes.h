#pragma once
// The frame cache's sizes, which the application asks for at start-up and every other frame
// cache starts with.

#include <cstdint>

// What its images may take in memory before the least recently used go.
constexpr int64_t kFrameCacheBudget = int64_t{1800} << 20;
// The block that rows pass through on their way to and from the spool.
constexpr int64_t kFrameCacheStagingSize = int64_t{4} << 20;
