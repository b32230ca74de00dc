ostrel_bench(parse_headers SOURCES ${src} DEPS ostrel_components)
