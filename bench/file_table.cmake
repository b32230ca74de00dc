ostrel_bench(file_table SOURCES ${src} DEPS ostrel_tables ostrel_resources DCMTK::dcmdata Qt6::Widgets)
