ostrel_bench(export_frames SOURCES ${src} DEPS ostrel_export ostrel_resources DCMTK::dcmdata DCMTK::dcmimgle Qt6::Widgets)
