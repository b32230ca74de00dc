ostrel_bench(voi_window_vs_dcmtk SOURCES ${src} DEPS ostrel_components DCMTK::dcmimgle DCMTK::dcmdata)
