ostrel_bench(jpeg_lossless_decode SOURCES ${src} DEPS benchmark::benchmark ostrel_components DCMTK::dcmjpeg DCMTK::dcmdata PkgConfig::OPENJPEG)
