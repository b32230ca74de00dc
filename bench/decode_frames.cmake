ostrel_bench(decode_frames SOURCES ${src} DEPS ostrel_components)
