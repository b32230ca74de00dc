ostrel_bench(parse_headers_vs_dcmtk SOURCES ${src} DEPS benchmark::benchmark ostrel_components DCMTK::dcmdata)
