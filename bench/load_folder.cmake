ostrel_bench(load_folder SOURCES ${src} DEPS ostrel_imaging ostrel_components)
