ostrel_bench(voi_window_vs_dcmtk SOURCES ${src} DEPS benchmark::benchmark ostrel_components DCMTK::dcmimgle DCMTK::dcmdata)
