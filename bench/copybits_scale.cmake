ostrel_bench(copybits_scale SOURCES ${src} DEPS benchmark::benchmark ostrel_media)
