ostrel_bench(frame_cache SOURCES ${src} DEPS ostrel_imaging)
