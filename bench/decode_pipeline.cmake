ostrel_bench(decode_pipeline SOURCES ${src} DEPS ostrel_components DCMTK::dcmjpeg DCMTK::dcmjpls DCMTK::dcmimgle DCMTK::dcmdata PkgConfig::OPENJPEG OpenJPH::openjph)
