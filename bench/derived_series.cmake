ostrel_bench(derived_series SOURCES ${src} DEPS ostrel_windows ostrel_imaging ostrel_components ostrel_resources DCMTK::dcmdata Qt6::Widgets)
