ostrel_bench(anonymize_files SOURCES ${src} DEPS ostrel_export ostrel_resources DCMTK::dcmdata)
