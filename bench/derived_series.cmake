ostrel_bench(derived_series SOURCES ${src} DEPS ostrel_imaging ostrel_components DCMTK::dcmdata)
