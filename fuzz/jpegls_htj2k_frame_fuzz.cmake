ostrel_fuzz(jpegls_htj2k_frame_fuzz SOURCES ${src} DEPS ostrel_components PkgConfig::CHARLS OpenJPH::openjph)
