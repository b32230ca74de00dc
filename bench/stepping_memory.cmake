ostrel_bench(stepping_memory SOURCES ${src} DEPS ostrel_windows ostrel_imaging ostrel_resources DCMTK::dcmdata Qt6::Widgets)
