ostrel_bench(anonymize_large SOURCES ${src} DEPS ostrel_export ostrel_resources ZLIB::ZLIB)
