ostrel_bench(grid_scroll SOURCES ${src} DEPS ostrel_documents ostrel_resources DCMTK::dcmdata Qt6::Widgets)
