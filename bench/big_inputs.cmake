ostrel_bench(big_inputs SOURCES ${src} DEPS ostrel_net ostrel_measure ostrel_resources DCMTK::dcmdata Qt6::Widgets
             PkgConfig::CHARLS OpenJPH::openjph ZLIB::ZLIB)
# The huge-frame and many-frame figures are the program's own, run as a person runs it.
add_dependencies(big_inputs ostrel-viewer)
