ostrel_bench(window_drag SOURCES ${src} DEPS ostrel_measure ostrel_resources DCMTK::dcmdata Qt6::Widgets)
