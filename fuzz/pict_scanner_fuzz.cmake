ostrel_fuzz(pict_scanner_fuzz SOURCES ${src} DEPS ostrel_imaging)
