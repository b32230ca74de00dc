ostrel_bench(grid_scroll SOURCES ${src} DEPS ostrel_documents DCMTK::dcmdata Qt6::Widgets)
