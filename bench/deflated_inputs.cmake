ostrel_bench(deflated_inputs SOURCES ${src} DEPS ostrel_net ostrel_windows ostrel_measure ostrel_imaging ostrel_resources Qt6::Widgets ZLIB::ZLIB)
