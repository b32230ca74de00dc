ostrel_bench(open_to_first_image SOURCES ${src} DEPS ostrel_windows ostrel_imaging ostrel_resources DCMTK::dcmdata Qt6::Widgets)
