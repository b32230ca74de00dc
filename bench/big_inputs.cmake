ostrel_bench(big_inputs SOURCES ${src} DEPS ostrel_net ostrel_measure ostrel_resources DCMTK::dcmdata Qt6::Widgets)
